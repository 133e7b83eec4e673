// The upload page in headless Chromium (Debian's /usr/bin/chromium, driven by playwright-core)
// against a real `ferrypic-cli serve` on loopback.
//
// Environment: FERRYPIC_CLI (the ferrypic-cli binary), CHROMIUM (default /usr/bin/chromium).
// Exits 77 (skipped) when either is missing.

import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const cli = process.env.FERRYPIC_CLI;
const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";
if (!cli || !fs.existsSync(cli) || !fs.existsSync(chromiumPath)) {
  console.log("SKIP: needs FERRYPIC_CLI and " + chromiumPath);
  process.exit(77);
}
const { chromium } = await import("playwright-core");

const CODE = "48151623";
const home = fs.mkdtempSync(path.join(os.tmpdir(), "ferrypic-page-"));
const documents = path.join(home, "Documents");
let server;
let base;
let browser;

function startServer() {
  return new Promise((resolve, reject) => {
    const env = { ...process.env };
    delete env.FERRYPIC_HOME;
    server = spawn(cli, ["--home", home, "serve", "--loopback", "--port", "0", "--access-code", CODE],
                   { env, stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    server.stdout.on("data", (chunk) => {
      out += chunk;
      const port = /^Port (\d+)$/m.exec(out);
      if (port) resolve(`http://127.0.0.1:${port[1]}`);
    });
    server.on("exit", (code) => reject(new Error("serve exited with " + code)));
  });
}

async function signedInPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(base + "/");
  await page.fill("#code", CODE);
  await Promise.all([page.waitForURL(base + "/"), page.click("button[type=submit]")]);
  await page.waitForSelector("#listing tbody tr");
  return page;
}

const row = (page, name) => page.locator("#listing tbody tr", { has: page.locator("a.name", { hasText: name }) });

before(async () => {
  fs.mkdirSync(documents, { recursive: true });
  fs.writeFileSync(path.join(documents, "existing.jpg"), "E".repeat(1500));
  fs.writeFileSync(path.join(documents, "<img src=x onerror=window.pwned=1>.jpg"), "x");
  base = await startServer();
  browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox"] });
});

after(async () => {
  if (browser) await browser.close();
  if (server) {
    server.kill("SIGTERM");
    await new Promise((resolve) => server.on("exit", resolve));
  }
  fs.rmSync(home, { recursive: true, force: true });
});

test("asks for the access code once, refusing a wrong one", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(base + "/");
  assert.equal(await page.locator("#code").count(), 1);
  await page.fill("#code", "00000000");
  await page.click("button[type=submit]");
  assert.match(await page.textContent("#access-error"), /Wrong access code/);
  await page.fill("#code", CODE);
  await page.click("button[type=submit]");
  await page.waitForSelector("#listing");
  assert.equal(await page.title(), "Ferrypic Folder");
  assert.equal(await page.textContent("#header"), "Ferrypic - Photo Transfer App");
  assert.match(await page.textContent("#prologue"), /Add Media/);
  await page.goto(base + "/");  // the cookie carries the session: no prompt again
  await page.waitForSelector("#listing");
  await context.close();
});

test("lists the folder and never inserts a name as HTML", async () => {
  const page = await signedInPage();
  await row(page, "existing.jpg").waitFor();
  assert.match(await row(page, "existing.jpg").textContent(), /1\.5 KB/);
  await row(page, "<img src=x onerror=window.pwned=1>.jpg").waitFor();
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.equal(await page.locator("#listing img").count(), 0);
  await page.context().close();
});

test("uploads through the Add Media control with progress", async () => {
  const page = await signedInPage();
  const big = Buffer.alloc(3 * 1024 * 1024, 7);
  await page.setInputFiles("#file-input", [
    { name: "one.jpg", mimeType: "image/jpeg", buffer: big },
    { name: "two.mov", mimeType: "video/quicktime", buffer: Buffer.from("movie") },
  ]);
  await page.waitForFunction(() => document.getElementById("overall-label").textContent === "Uploaded 2 of 2");
  const bars = await page.$$eval("#transfer-list progress", (all) => all.map((b) => [b.value, b.max]));
  assert.equal(bars.length, 2);
  for (const [value, max] of bars) assert.equal(value, max);
  assert.deepEqual(fs.readFileSync(path.join(documents, "one.jpg")), big);
  assert.equal(fs.readFileSync(path.join(documents, "two.mov"), "utf8"), "movie");
  await row(page, "one.jpg").waitFor();
  await page.context().close();
});

test("uploads files dropped on the window", async () => {
  const page = await signedInPage();
  await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File(["dropped bytes"], "dropped.png", { type: "image/png" }));
    transfer.items.add(new File(["second"], "dropped.heic", { type: "image/heic" }));
    document.dispatchEvent(new DragEvent("dragenter", { dataTransfer: transfer, bubbles: true }));
    document.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction(() => document.getElementById("overall-label").textContent === "Uploaded 2 of 2");
  assert.equal(fs.readFileSync(path.join(documents, "dropped.png"), "utf8"), "dropped bytes");
  assert.equal(fs.readFileSync(path.join(documents, "dropped.heic"), "utf8"), "second");
  await page.context().close();
});

test("creates a folder, opens it and uploads into it", async () => {
  const page = await signedInPage();
  page.once("dialog", (dialog) => dialog.accept("Holiday"));
  await page.click("#create-folder");
  await row(page, "Holiday").waitFor();
  assert.ok(fs.statSync(path.join(documents, "Holiday")).isDirectory());
  await row(page, "Holiday").locator("a.name").click();
  await page.waitForSelector("#listing .empty");
  assert.match(await page.textContent("#breadcrumbs"), /Holiday/);
  await page.setInputFiles("#file-input", [{ name: "inner.jpg", mimeType: "image/jpeg", buffer: Buffer.from("in") }]);
  await row(page, "inner.jpg").waitFor();
  assert.equal(fs.readFileSync(path.join(documents, "Holiday", "inner.jpg"), "utf8"), "in");
  await page.context().close();
});

test("renames and deletes, and shows the server's error message", async () => {
  fs.writeFileSync(path.join(documents, "rename-me.jpg"), "R");
  fs.writeFileSync(path.join(documents, "delete-me.jpg"), "D");
  const page = await signedInPage();

  page.once("dialog", (dialog) => dialog.accept("renamed.jpg"));
  await row(page, "rename-me.jpg").locator("button.rename").click();
  await row(page, "renamed.jpg").waitFor();
  assert.equal(fs.readFileSync(path.join(documents, "renamed.jpg"), "utf8"), "R");
  assert.ok(!fs.existsSync(path.join(documents, "rename-me.jpg")));

  page.once("dialog", (dialog) => dialog.accept());
  await row(page, "delete-me.jpg").locator("button.delete").click();
  await row(page, "delete-me.jpg").waitFor({ state: "detached" });
  assert.ok(!fs.existsSync(path.join(documents, "delete-me.jpg")));

  page.once("dialog", (dialog) => dialog.accept(".hidden.jpg"));
  await row(page, "renamed.jpg").locator("button.rename").click();
  await page.waitForSelector("#message.error:not([hidden])");
  assert.equal(await page.textContent("#message"),
               "HTTP Error 403: Moving to item name \".hidden.jpg\" is not allowed");
  assert.ok(fs.existsSync(path.join(documents, "renamed.jpg")));
  await page.context().close();
});
