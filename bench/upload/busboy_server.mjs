// The peer: a small upload server on Node.js and busboy that does what ours does with an upload
// (stream the file part to a temporary file, rename it into the folder when complete).
// Usage: node busboy_server.mjs FOLDER TMP   (prints "Port N", listens on 127.0.0.1)
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import crypto from "node:crypto";
import busboy from "busboy";

const [folder, tmp] = process.argv.slice(2);

const server = http.createServer((req, res) => {
  if (req.method !== "POST" || req.url !== "/upload") {
    res.writeHead(501, { Connection: "close" }).end();
    return;
  }
  const bb = busboy({ headers: req.headers });
  let pending = null;
  bb.on("file", (field, stream, info) => {
    if (field !== "files[]" || pending) {
      stream.resume();
      return;
    }
    const temporary = path.join(tmp, crypto.randomUUID());
    const out = fs.createWriteStream(temporary);
    pending = new Promise((resolve, reject) => {
      out.on("finish", () => resolve({ temporary, name: path.basename(info.filename) }));
      out.on("error", reject);
    });
    stream.pipe(out);
  });
  bb.on("close", async () => {
    try {
      const { temporary, name } = await pending;
      fs.renameSync(temporary, path.join(folder, name));
      res.writeHead(200, { "Content-Type": "application/json", Connection: "close" }).end("{}");
    } catch (error) {
      res.writeHead(500, { Connection: "close" }).end(String(error));
    }
  });
  req.pipe(bb);
});
server.listen(0, "127.0.0.1", () => console.log("Port " + server.address().port));
