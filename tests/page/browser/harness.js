// Shared pieces of the browser tests: the page served on loopback, Debian's Chromium
// driven without any background traffic, the fake program injected before the page's
// script, and a watch on console errors.
"use strict";
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { startServer } = require("../server");

const FAKE = fs.readFileSync(path.join(__dirname, "..", "fake-bindings.js"), "utf8");
const AXE = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];
const SHOTS = process.env.PAGE_SHOTS || "/tmp/velto-page-shots";

// One browser and one server per test file; every test gets a fresh context.
async function launch(overrides = {}) {
  const { server, origin } = await startServer(overrides);
  // a fresh temporary profile is made for every launch and removed at close
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
  return {
    origin,
    browser,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Runs a test's scenario, carried in the address, before the page's own script.
const SCENARIO = `(() => {
  const scenario = new URLSearchParams(location.search).get("scenario");
  if (!scenario) return;
  const { setup, arg } = JSON.parse(scenario);
  (0, eval)("(" + setup + ")")(window.__fake, arg);
})();`;

async function newTab(env) {
  const context = await env.browser.newContext({ serviceWorkers: "block" });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: env.origin });
  // nothing leaves the machine: only the local test server is reachable, and a page
  // that tries to reach anything else fails its test
  const outside = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(env.origin + "/")) return route.continue();
    outside.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  page.on("pageerror", (err) => problems.push(String(err)));
  await page.addInitScript(FAKE);
  await page.addInitScript(SCENARIO);
  return { context, page, problems, outside };
}

// `setup` runs in the page before the page's script, as setup(window.__fake, arg).
// Tests share one tab per file (a new renderer per test is slow); a test with the
// fake clock gets a context of its own, since the clock stays with its context.
async function openPage(env, { setup, arg, viewport, clock, colorScheme, allowErrors } = {}) {
  let tab;
  if (clock) {
    tab = await newTab(env);
  } else {
    if (!env.tab) env.tab = await newTab(env);
    tab = env.tab;
  }
  const { page, problems, outside } = tab;
  problems.length = 0;
  outside.length = 0;
  await page.setViewportSize(viewport || { width: 900, height: 660 });
  await page.emulateMedia({ colorScheme: colorScheme || "light" });
  if (clock) await page.clock.install();
  env.visits = (env.visits || 0) + 1;
  const scenario = setup ? "&scenario=" + encodeURIComponent(JSON.stringify({ setup: String(setup), arg: arg === undefined ? null : arg })) : "";
  await page.goto(env.origin + "/?visit=" + env.visits + scenario);
  return {
    page,
    problems,
    fake: (fn, value) => page.evaluate(`(${fn})(window.__fake, ${JSON.stringify(value === undefined ? null : value)})`),
    async close() {
      const seen = problems.slice();
      const left = outside.slice();
      if (clock) await tab.context.close();
      assert.deepEqual(left, [], "requests that would have left the machine");
      if (!allowErrors) assert.deepEqual(seen, [], "console errors in the page");
    },
  };
}

// Polls from outside the page, so it also works while the page's clock is faked.
async function until(page, fn, arg, what) {
  let last;
  for (let i = 0; i < 100; i++) {
    last = await page.evaluate(fn, arg);
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail("timed out waiting for " + (what || String(fn)) + "; last value " + JSON.stringify(last));
}

function visibleScreen(page) {
  return page.evaluate(() => {
    const screen = document.querySelector(".screen:not([hidden])");
    return screen ? screen.id.slice("screen-".length) : "";
  });
}

function waitScreen(page, name) {
  return until(page, (n) => {
    const screen = document.querySelector(".screen:not([hidden])");
    return Boolean(screen) && screen.id === "screen-" + n;
  }, name, "screen " + name);
}

function text(page, id) {
  return page.evaluate((i) => document.getElementById(i).textContent, id);
}

function waitText(page, id, wanted) {
  return until(page, ([i, w]) => document.getElementById(i).textContent.includes(w), [id, wanted], `#${id} to contain ${wanted}`);
}

function isHidden(page, id) {
  return page.evaluate((i) => document.getElementById(i).hidden, id);
}

// The accessibility audit of what the page shows now: serious and critical findings of
// axe-core, each as "rule: the elements it found". `rules` narrows it to a few rules
// (a second theme changes colours only).
async function audit(page, rules) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ content: AXE });
  const violations = await page.evaluate(async (only) => {
    const options = { resultTypes: ["violations"] };
    if (only) options.runOnly = only;
    const result = await window.axe.run(document, options);
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ")) }));
  }, rules || null);
  return violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => v.id + ": " + v.nodes.join(", "));
}

// True when the element is laid out and visible, not merely present with its text.
function visible(page, id) {
  return page.isVisible("#" + id);
}

async function shot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + ".png") });
}

module.exports = { launch, openPage, until, visibleScreen, waitScreen, text, waitText, isHidden, shot, audit, visible };
