// Debian's Chromium on the desktop program's page: only loopback is
// reachable, and every console error is kept for the test to check.
"use strict";
const assert = require("node:assert/strict");
const path = require("node:path");
const { chromium } = require(path.join(__dirname, "..", "page", "node_modules", "playwright-core"));

const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];

async function openBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
}

async function openTab(browser, url) {
  const origin = new URL(url).origin;
  const context = await browser.newContext({ serviceWorkers: "block" });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  const tab = { context, problems: [], outside: [] };
  await context.route("**/*", (route) => {
    const target = route.request().url();
    if (target.startsWith(origin + "/") || target === origin) return route.continue();
    tab.outside.push(target);
    return route.abort();
  });
  tab.page = await context.newPage();
  tab.page.on("console", (m) => { if (m.type() === "error") tab.problems.push(m.text()); });
  tab.page.on("pageerror", (e) => tab.problems.push(String(e)));
  await tab.page.goto(url);
  return tab;
}

// The screen the page shows: the id of the one visible section.
function screen(page) {
  return page.evaluate(() => {
    const shown = [...document.querySelectorAll("section.screen")].find((s) => !s.hidden);
    return shown ? shown.id.replace(/^screen-/, "") : "";
  });
}

async function waitScreen(page, name, timeout = 20000) {
  await page.waitForFunction((want) => {
    const shown = [...document.querySelectorAll("section.screen")].find((s) => !s.hidden);
    return shown && shown.id === "screen-" + want;
  }, name, { timeout });
}

// Calls a binding from the page and answers its parsed envelope.
function callBinding(page, name, ...args) {
  return page.evaluate(async ([n, a]) => JSON.parse(await window[n](...a)), [name, args]);
}

// Nothing the tab did so far logged an error or reached past loopback.
function assertClean(tab) {
  assert.deepEqual(tab.problems, [], "console errors");
  assert.deepEqual(tab.outside, [], "requests that left loopback");
}

module.exports = { openBrowser, openTab, screen, waitScreen, callBinding, assertClean };
