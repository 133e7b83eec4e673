// The upload page: lists the current folder through /list and uploads, renames, deletes and
// creates folders through the server's endpoints. Names coming from the server or from the
// user's files are only ever set as text (textContent, attributes), never parsed as HTML.
(function () {
  "use strict";

  var MAX_PARALLEL_UPLOADS = 3;
  var currentPath = "/";
  var queue = [];
  var active = 0;
  var totals = { bytes: 0, sent: 0, files: 0, done: 0, failed: 0 };
  var wakeLock = null;

  var $ = function (id) { return document.getElementById(id); };

  // ---- Messages ----

  // Error answers are HTML pages whose <h1> reads "HTTP Error N: message"; the text is taken
  // from the parsed page, never inserted as markup.
  function errorText(xhr) {
    if (xhr.status === 0) return "The server cannot be reached.";
    var text = "";
    try {
      var doc = new DOMParser().parseFromString(xhr.responseText || "", "text/html");
      var h1 = doc.querySelector("h1");
      var h3 = doc.querySelector("h3");
      text = h1 ? h1.textContent : "";
      if (h3 && h3.textContent) text += " \u2014 " + h3.textContent;
    } catch (e) { /* fall through */ }
    return text || ("HTTP Error " + xhr.status);
  }

  function showMessage(text, isError) {
    var box = $("message");
    box.textContent = text;
    box.className = isError ? "error" : "info";
    box.hidden = false;
  }

  function clearMessage() { $("message").hidden = true; }

  // A 401 means the session is gone (the server restarted with a new code): the page itself
  // asks for the code again.
  function handleUnauthorized(xhr) {
    if (xhr.status === 401) {
      window.location.href = "/";
      return true;
    }
    return false;
  }

  function request(method, url, body, onDone) {
    var xhr = new XMLHttpRequest();
    xhr.open(method, url);
    xhr.setRequestHeader("Accept", "application/json");
    if (body !== null) xhr.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    xhr.onload = function () {
      if (handleUnauthorized(xhr)) return;
      if (xhr.status >= 200 && xhr.status < 300) onDone(null, xhr);
      else onDone(errorText(xhr), xhr);
    };
    xhr.onerror = function () { onDone(errorText(xhr), xhr); };
    xhr.send(body);
  }

  function form(fields) {
    return Object.keys(fields).map(function (key) {
      return encodeURIComponent(key) + "=" + encodeURIComponent(fields[key]);
    }).join("&");
  }

  function joinPath(folder, name) {
    return folder.charAt(folder.length - 1) === "/" ? folder + name : folder + "/" + name;
  }

  // ---- Listing ----

  function formatSize(bytes) {
    var units = ["B", "KB", "MB", "GB", "TB"];
    var i = 0;
    while (bytes >= 1000 && i < units.length - 1) { bytes /= 1000; i++; }
    return (i === 0 ? bytes : bytes.toFixed(1)) + " " + units[i];
  }

  function button(label, className, action) {
    var b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    b.className = className;
    b.addEventListener("click", action);
    return b;
  }

  function renderBreadcrumbs() {
    var nav = $("breadcrumbs");
    nav.textContent = "";
    var pieces = currentPath.split("/").filter(function (p) { return p.length > 0; });
    var link = function (label, path) {
      var a = document.createElement("a");
      a.href = "#";
      a.textContent = label;
      a.addEventListener("click", function (e) { e.preventDefault(); openFolder(path); });
      nav.appendChild(a);
    };
    link("Home", "/");
    var path = "/";
    pieces.forEach(function (piece) {
      path = joinPath(path, piece) + "/";
      nav.appendChild(document.createTextNode(" / "));
      link(piece, path);
    });
  }

  function renderListing(items) {
    var body = document.querySelector("#listing tbody");
    body.textContent = "";
    if (items.length === 0) {
      var row = body.insertRow();
      var cell = row.insertCell();
      cell.colSpan = 3;
      cell.className = "empty";
      cell.textContent = "This folder is empty.";
    }
    items.forEach(function (item) {
      var isFolder = item.path.charAt(item.path.length - 1) === "/";
      var row = body.insertRow();
      row.className = isFolder ? "folder" : "file";
      row.dataset.name = item.name;
      var nameCell = row.insertCell();
      var a = document.createElement("a");
      a.className = "name";
      a.textContent = item.name;
      if (isFolder) {
        a.href = "#";
        a.addEventListener("click", function (e) { e.preventDefault(); openFolder(item.path); });
      } else {
        a.href = "download?path=" + encodeURIComponent(item.path);
        a.setAttribute("download", item.name);
      }
      nameCell.appendChild(a);
      row.insertCell().textContent = isFolder ? "" : formatSize(item.size);
      var actions = row.insertCell();
      actions.className = "actions";
      actions.appendChild(button("Rename", "rename", function () { renameItem(item, isFolder); }));
      actions.appendChild(button("Delete", "delete", function () { deleteItem(item, isFolder); }));
    });
  }

  function reload() {
    request("GET", "list?path=" + encodeURIComponent(currentPath), null, function (error, xhr) {
      if (error) {
        showMessage(error, true);
        return;
      }
      renderBreadcrumbs();
      renderListing(JSON.parse(xhr.responseText));
    });
  }

  function openFolder(path) {
    currentPath = path;
    clearMessage();
    reload();
  }

  // ---- Rename, delete, create ----

  function renameItem(item, isFolder) {
    var name = window.prompt("New name for \u201c" + item.name + "\u201d:", item.name);
    if (name === null || name === "" || name === item.name) return;
    var oldPath = isFolder ? item.path.slice(0, -1) : item.path;
    request("POST", "move", form({ oldPath: oldPath, newPath: joinPath(currentPath, name) }),
      function (error) {
        if (error) showMessage(error, true); else clearMessage();
        reload();
      });
  }

  function deleteItem(item, isFolder) {
    var question = isFolder ? "Delete the folder \u201c" + item.name + "\u201d and everything in it?"
                            : "Delete \u201c" + item.name + "\u201d?";
    if (!window.confirm(question)) return;
    request("POST", "delete", form({ path: isFolder ? item.path.slice(0, -1) : item.path }),
      function (error) {
        if (error) showMessage(error, true); else clearMessage();
        reload();
      });
  }

  function createFolder() {
    var name = window.prompt("Name of the new folder:", "New Folder");
    if (name === null || name === "") return;
    request("POST", "create", form({ path: joinPath(currentPath, name) }), function (error) {
      if (error) showMessage(error, true); else clearMessage();
      reload();
    });
  }

  // ---- Uploads ----

  // Keeps the computer awake while files go up, where the browser allows it.
  function holdWakeLock() {
    if (wakeLock || !("wakeLock" in navigator)) return;
    navigator.wakeLock.request("screen").then(function (lock) {
      wakeLock = lock;
      lock.addEventListener("release", function () { wakeLock = null; });
    }).catch(function () { /* not allowed here: uploads go on regardless */ });
  }

  function releaseWakeLock() {
    if (wakeLock) wakeLock.release().catch(function () {});
    wakeLock = null;
  }

  function updateOverall() {
    var overall = $("overall-progress");
    overall.max = Math.max(totals.bytes, 1);
    overall.value = totals.sent;
    var label = "Uploaded " + totals.done + " of " + totals.files;
    if (totals.failed > 0) label += " (" + totals.failed + " failed)";
    $("overall-label").textContent = label;
  }

  function enqueue(file, folder) {
    $("transfers").hidden = false;
    var li = document.createElement("li");
    li.className = "transfer";
    var name = document.createElement("span");
    name.className = "transfer-name";
    name.textContent = file.name;
    var bar = document.createElement("progress");
    bar.max = Math.max(file.size, 1);
    bar.value = 0;
    var status = document.createElement("span");
    status.className = "transfer-status";
    status.textContent = "Waiting";
    li.appendChild(name);
    li.appendChild(bar);
    li.appendChild(status);
    $("transfer-list").appendChild(li);
    totals.bytes += file.size;
    totals.files += 1;
    queue.push({ file: file, folder: folder, li: li, bar: bar, status: status, sent: 0 });
    updateOverall();
    holdWakeLock();
    pump();
  }

  function pump() {
    while (active < MAX_PARALLEL_UPLOADS && queue.length > 0) start(queue.shift());
    if (active === 0 && queue.length === 0) {
      releaseWakeLock();
      reload();
    }
  }

  function start(job) {
    active += 1;
    job.status.textContent = "Uploading";
    var data = new FormData();
    data.append("path", job.folder);
    data.append("files[]", job.file, job.file.name);
    var xhr = new XMLHttpRequest();
    xhr.open("POST", "upload");
    xhr.setRequestHeader("Accept", "application/json");
    xhr.upload.addEventListener("progress", function (e) {
      if (!e.lengthComputable) return;
      // The request carries the form around the file; count only the file's share.
      var sent = Math.min(job.file.size, Math.round(job.file.size * e.loaded / Math.max(e.total, 1)));
      totals.sent += sent - job.sent;
      job.sent = sent;
      job.bar.value = sent;
      updateOverall();
    });
    var finish = function (error) {
      active -= 1;
      totals.sent += job.file.size - job.sent;
      job.sent = job.file.size;
      if (error) {
        totals.failed += 1;
        job.li.classList.add("failed");
        job.status.textContent = "Failed";
        showMessage(error, true);
      } else {
        totals.done += 1;
        job.li.classList.add("done");
        job.bar.value = job.bar.max;
        job.status.textContent = "Done";
      }
      updateOverall();
      pump();
    };
    xhr.onload = function () {
      if (handleUnauthorized(xhr)) return;
      finish(xhr.status >= 200 && xhr.status < 300 ? null : errorText(xhr));
    };
    xhr.onerror = function () { finish(errorText(xhr)); };
    xhr.send(data);
  }

  // Folders dropped on the window are made on the server first, then filled.
  function addEntry(entry, folder) {
    if (entry.isFile) {
      entry.file(function (file) { enqueue(file, folder); },
                 function () { showMessage("\u201c" + entry.name + "\u201d cannot be read.", true); });
      return;
    }
    if (!entry.isDirectory) return;
    var target = joinPath(folder, entry.name);
    request("POST", "create", form({ path: target }), function (error) {
      if (error) {
        showMessage(error, true);
        return;
      }
      var reader = entry.createReader();
      var readBatch = function () {
        reader.readEntries(function (entries) {
          if (entries.length === 0) return;
          entries.forEach(function (child) { addEntry(child, target); });
          readBatch();
        });
      };
      readBatch();
      reload();
    });
  }

  function addDropped(dataTransfer) {
    var items = dataTransfer.items;
    var folder = currentPath;
    if (items && items.length && items[0].webkitGetAsEntry) {
      var entries = [];
      for (var i = 0; i < items.length; i++) {
        var entry = items[i].kind === "file" ? items[i].webkitGetAsEntry() : null;
        if (entry) entries.push(entry);
      }
      if (entries.length > 0) {
        entries.forEach(function (entry) { addEntry(entry, folder); });
        return;
      }
    }
    Array.prototype.forEach.call(dataTransfer.files, function (file) { enqueue(file, folder); });
  }

  // ---- Wiring ----

  function hasFiles(e) {
    return e.dataTransfer && Array.prototype.indexOf.call(e.dataTransfer.types, "Files") >= 0;
  }

  var dragDepth = 0;
  document.addEventListener("dragenter", function (e) {
    if (!hasFiles(e)) return;
    e.preventDefault();
    dragDepth += 1;
    $("drop-overlay").hidden = false;
  });
  document.addEventListener("dragleave", function () {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) $("drop-overlay").hidden = true;
  });
  document.addEventListener("dragover", function (e) {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  });
  document.addEventListener("drop", function (e) {
    e.preventDefault();
    dragDepth = 0;
    $("drop-overlay").hidden = true;
    if (e.dataTransfer) addDropped(e.dataTransfer);
  });

  $("file-input").addEventListener("change", function (e) {
    Array.prototype.forEach.call(e.target.files, function (file) { enqueue(file, currentPath); });
    e.target.value = "";
  });
  $("create-folder").addEventListener("click", createFolder);
  $("reload").addEventListener("click", reload);
  window.addEventListener("beforeunload", function (e) {
    if (active > 0 || queue.length > 0) {
      e.preventDefault();
      e.returnValue = "";
    }
  });
  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState === "visible" && (active > 0 || queue.length > 0)) holdWakeLock();
  });

  reload();
})();
