// The browser host with real Chromium: the page as served, the shim, the
// binding prelude and wrappers, against browser_host_page (a small program
// with one synchronous and two asynchronous bindings).
//
//   node --test tests/e2e/
// Needs the program built (HOST_PAGE, default build/native/tests/e2e/browser_host_page),
// tests/page/node_modules (npm ci --prefix tests/page) and Debian's chromium.
"use strict";
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const path = require("node:path");
const readline = require("node:readline");
const { test, before, after } = require("node:test");

let chromium = null;
try {
  ({ chromium } = require(path.join(__dirname, "..", "page", "node_modules", "playwright-core")));
} catch (e) {
  // reported as skipped below
}

const ROOT = path.join(__dirname, "..", "..");
const PROGRAM = process.env.HOST_PAGE || path.join(ROOT, "build", "native", "tests", "e2e", "browser_host_page");
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];

let program, address, browser;
const skip = chromium ? false : "tests/page/node_modules is missing (npm ci --prefix tests/page)";

before(async () => {
  if (skip) return;
  program = spawn(PROGRAM, [], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: program.stdout });
  address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no page line")), 10000);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolve(line);
    });
  });
  assert.match(address, /^page: http:\/\/127\.0\.0\.1:\d+\/#k=[0-9a-f]{64}$/);
  address = address.slice("page: ".length);
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
});

after(async () => {
  if (browser) await browser.close();
  if (program) {
    const ended = new Promise((resolve) => program.once("exit", (code, signal) => resolve({ code, signal })));
    program.kill("SIGTERM");
    assert.deepEqual(await ended, { code: 0, signal: null });
  }
});

// Every request of the page stays on the program's own origin.
async function open(context, url) {
  const origin = new URL(address).origin;
  const outside = [];
  await context.route("**/*", (route) => {
    if (route.request().url().startsWith(origin + "/")) return route.continue();
    outside.push(route.request().url());
    return route.abort();
  });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => typeof window.veltoEcho === "function");
  page.outside = outside;
  return page;
}

test("synchronous and asynchronous calls, refusals and evaluations", { skip }, async () => {
  const context = await browser.newContext();
  const page = await open(context, address);
  assert.equal(await page.evaluate(() => veltoEcho("дом \u2028 \"<\/script>")), "дом \u2028 \"<\/script>");
  assert.equal(await page.evaluate(() => veltoEcho("a\ud800b")), "a\ufffdb");
  assert.equal(await page.evaluate(() => veltoEcho(5).catch((e) => e.message)),
    "неверные аргументы для veltoEcho: аргумент 1 должен быть текстом");
  assert.equal(await page.evaluate(() => veltoSlow(20)), '{"data":20}');
  assert.equal(await page.evaluate(() => veltoGated(1)), '{"data":1}');
  assert.match(await page.evaluate(() => veltoSlow("20").catch((e) => e.message)), /^неверные аргументы для _veltoSlow: аргумент 2 должен быть числом$/);
  assert.deepEqual(await page.evaluate(() => Promise.all([veltoSlow(60), veltoSlow(10), veltoEcho("x")])),
    ['{"data":60}', '{"data":10}', "x"]);
  await page.evaluate(() => veltoPoke());
  await page.waitForFunction(() => window.poked === 1);
  assert.deepEqual(page.outside, []);
  await context.close();
});

// An answer still on its way for the document before a reload must not
// resolve a call of the new document.
test("a reload reconnects and old answers stay with the old document", { skip }, async () => {
  const context = await browser.newContext();
  const page = await open(context, address);
  await page.evaluate(() => { veltoSlow(1500); });
  await page.reload();
  await page.waitForFunction(() => typeof window.veltoEcho === "function");
  // The old call's answer arrives while this one waits.
  assert.equal(await page.evaluate(() => veltoSlow(3000)), '{"data":3000}');
  assert.equal(await page.evaluate(() => veltoEcho("снова")), "снова");
  await context.close();
});

test("a second tab takes over and the first one stays quiet", { skip }, async () => {
  const context = await browser.newContext();
  const first = await open(context, address);
  assert.equal(await first.evaluate(() => veltoEcho("1")), "1");
  const second = await open(context, address);
  assert.equal(await second.evaluate(() => veltoEcho("2")), "2");
  assert.equal(await first.evaluate(() => veltoEcho("1").catch((e) => e.message)), "программа работает с другой вкладкой");
  await context.close();
});

test("without the key the page's calls are refused at once", { skip }, async () => {
  const context = await browser.newContext();
  const page = await open(context, address.replace(/#.*/, ""));
  assert.equal(await page.evaluate(() => veltoEcho("1").catch((e) => e.message)), "в адресе страницы нет ключа программы");
  await context.close();
});
