// The page is the whole program: every screen is audited with axe-core in the browser,
// and the keyboard paths a person without a mouse depends on are walked through.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const h = require("./harness");

let env;
before(async () => {
  env = await h.launch({ "/i18n/ar.json": path.join(__dirname, "..", "fixtures", "ar.json") });
});
after(() => env.close());

async function home(setup, options = {}) {
  const p = await h.openPage(env, Object.assign({ setup }, options));
  await h.waitScreen(p.page, "home");
  await h.until(p.page, () => window.__fake.callsOf("veltoUpdate").length === 1, null, "home to finish opening");
  return p;
}

// Each screen is reached as a user reaches it, then audited; one page load serves a
// walk through several screens, since loading the audit engine is the slow part.
const TOURS = [
  [(fake) => { fake.signedIn = false; fake.fail("veltoJoinInvite", { error: "Приглашение не найдено" }); }, {
    "sign-in": async (p) => h.waitScreen(p.page, "signin"),
    "invitation with an error": async (p) => {
      await p.page.click("#have-invite");
      await p.page.fill("#invite", "veltovpn://join/xyz");
      await p.page.click("#invite-join");
      await h.waitText(p.page, "invite-error", "Приглашение");
    },
    "wait": async (p) => {
      await p.page.click("#invite-back");
      await p.page.fill("#email", "a@b.c");
      await p.page.click("#get-link");
      await h.waitScreen(p.page, "wait");
    },
  }],
  [(fake) => { fake.pin = "1234"; }, {
    "lock with an error": async (p) => {
      await h.waitScreen(p.page, "lock");
      await p.page.fill("#lock-code", "9999");
      await h.waitText(p.page, "lock-error", "Код не подошёл");
    },
  }],
  [(fake) => { fake.service = "stuck"; }, { "service": async (p) => h.waitScreen(p.page, "service") }],
  [(fake) => { fake.update = { update_available: true, latest: "0.4.0" }; fake.fail("veltoConnect", "tunnel"); fake.prefs.sites = ["t.me", "x.com"]; }, {
    "home with an update and an error": async (p) => {
      await h.waitText(p.page, "update-text", "0.4.0");
      await p.page.click("#hero-action");
      await h.waitText(p.page, "home-error", "Не получилось");
    },
    "settings with a question": async (p) => {
      await p.page.click("#open-settings");
      await p.page.click("#sign-out");
    },
    "promo sheet": async (p) => {
      await p.page.click("#open-promo");
      await h.until(p.page, () => document.activeElement.id === "promo-code");
    },
    "traffic": async (p) => {
      await p.page.click("#promo-cancel");
      await p.page.click("#open-traffic");
    },
    "sites": async (p) => p.page.click("#open-sites"),
    "start-up code": async (p) => {
      await p.page.click("#open-settings");
      await p.page.click("#open-access");
      await p.page.click("#pin-on");
    },
    "appearance": async (p) => { await p.page.click("#open-settings"); await p.page.click("#open-appearance"); },
    "language": async (p) => { await p.page.click("#open-settings"); await p.page.click("#open-language"); },
    "report": async (p) => { await p.page.click("#open-settings"); await p.page.click("#open-report"); },
    "accesses with a rename box": async (p) => {
      await p.page.click("#nav-devices");
      await h.until(p.page, () => document.querySelectorAll("#devices-list .access").length === 4);
      await p.page.click("#devices-list .access-title");
    },
  }],
  [(fake) => { fake.config.subscription = null; fake.config.trial_available = true; }, {
    "no subscription": async (p) => h.until(p.page, () => !document.getElementById("home-expired").hidden),
    "settings without a subscription": async (p) => {
      await p.page.evaluate(() => { state.config.offline = true; });
      await p.page.click("#expired-other");
      await p.page.evaluate(() => openSettings());
    },
  }],
];

const CONTRAST = ["color-contrast"];

test("no serious accessibility findings on any screen, in light and dark", async () => {
  const findings = {};
  for (const scheme of ["light", "dark"]) {
    for (const [setup, steps] of TOURS) {
      const p = await h.openPage(env, {
        setup: (fake, a) => {
          (0, eval)("(" + a.tour + ")")(fake);
          fake.prefs.theme = a.scheme;
        },
        arg: { tour: String(setup), scheme },
      });
      for (const [name, reach] of Object.entries(steps)) {
        await reach(p);
        const found = await h.audit(p.page, scheme === "dark" ? CONTRAST : null);
        if (found.length) findings[`${name}, ${scheme}`] = found;
      }
      await p.close();
    }
  }
  assert.deepEqual(findings, {});
});

test("no serious accessibility findings in the panel, in Arabic, and with every accent", async (t) => {
  await t.test("panel with a failed connection", async () => {
    const p = await home((fake) => fake.fail("veltoConnect", "tunnel"), { viewport: { width: 360, height: 440 } });
    await p.page.evaluate(() => veltoSetMode("tray"));
    await p.page.click("#tray-toggle");
    await h.waitText(p.page, "home-error", "Не получилось");
    assert.deepEqual(await h.audit(p.page), []);
    await p.close();
  });

  await t.test("Arabic settings", async () => {
    const p = await home((fake) => { fake.prefs.lang = "ar"; });
    await p.page.click("#open-settings");
    assert.deepEqual(await h.audit(p.page), []);
    await p.close();
  });

  await t.test("every accent in both themes", async () => {
    const p = await home((fake) => { fake.config.subscription = null; fake.config.trial_available = false; });
    const findings = {};
    for (const theme of ["light", "dark"]) {
      for (const accent of ["blue", "velto", "sunset", "rose", "lavender", "titan"]) {
        await p.page.evaluate(([a, th]) => { state.prefs.accent = a; state.prefs.theme = th; applyPrefs(); }, [accent, theme]);
        const found = await h.audit(p.page, CONTRAST);
        if (found.length) findings[accent + ", " + theme] = found;
      }
    }
    assert.deepEqual(findings, {});
    await p.close();
  });
});

test("the promo sheet by keyboard: named, focus kept inside, Escape closes, focus goes back", async () => {
  const p = await home();
  await p.page.click("#open-settings");
  await p.page.focus("#open-promo");
  await p.page.keyboard.press("Enter");
  await h.until(p.page, () => document.activeElement.id === "promo-code", null, "the field to take the focus");
  assert.equal(await p.page.getAttribute("#promo-card", "aria-labelledby"), "promo-title");
  await p.page.keyboard.type("ab");
  const stops = [];
  for (let i = 0; i < 4; i++) {
    await p.page.keyboard.press("Tab");
    stops.push(await p.page.evaluate(() => document.activeElement.id));
  }
  assert.deepEqual(stops, ["promo-cancel", "promo-apply", "promo-code", "promo-cancel"]);
  await p.page.keyboard.press("Shift+Tab");
  await p.page.keyboard.press("Shift+Tab");
  assert.equal(await p.page.evaluate(() => document.activeElement.id), "promo-apply");
  await p.page.keyboard.press("Escape");
  assert.equal(await h.isHidden(p.page, "promo-sheet"), true);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), "open-promo");
  await p.close();
});

test("keyboard and screen-reader semantics of the pages", async () => {
  const p = await home();
  assert.equal(await p.page.getAttribute("#nav-home", "aria-current"), "page");
  await p.page.click("#hero-action");
  await h.waitText(p.page, "say", "Подключено");

  await p.page.click("#open-settings");
  assert.deepEqual(await p.page.$$eval(".nav-item", (n) => n.map((x) => x.getAttribute("aria-current"))), [null, null, "page"]);
  await p.page.click("#open-traffic");
  assert.equal(await p.page.evaluate(() => document.activeElement.id), "screen-traffic", "the focus follows to the new page");
  assert.equal(await p.page.getAttribute("#traffic-modes", "role"), "radiogroup");
  const checked = () => p.page.$$eval("#traffic-modes .choice", (n) => n.map((x) => [x.getAttribute("role"), x.getAttribute("aria-checked"), x.tabIndex]));
  assert.deepEqual(await checked(), [["radio", "true", 0], ["radio", "false", -1], ["radio", "false", -1]]);
  await p.page.focus("#traffic-modes [data-mode=tunnel]");
  await p.page.keyboard.press("ArrowDown");
  await p.page.keyboard.press("ArrowDown");
  await h.until(p.page, () => window.__fake.prefs.mode === "proxy", null, "the arrow keys to choose");
  assert.deepEqual(await checked(), [["radio", "false", -1], ["radio", "false", -1], ["radio", "true", 0]]);

  // fields are named by labels, not by their placeholders alone
  for (const id of ["email", "invite", "site-input", "promo-code", "report-text"]) {
    const named = await p.page.$eval("#" + id, (n) => n.hasAttribute("aria-label") || n.hasAttribute("aria-labelledby"));
    assert.equal(named, true, id);
  }
  await p.close();
});

test("the code boxes mark the next cell only while the field has the focus", async () => {
  const p = await h.openPage(env, { setup: (fake) => { fake.pin = "1234"; } });
  await h.waitScreen(p.page, "lock");
  const mark = () => p.page.$eval("#lock-boxes .box.active", (n) => getComputedStyle(n).borderBottomWidth + " " + getComputedStyle(n).outlineStyle);
  await p.page.evaluate(() => document.activeElement.blur());
  assert.equal(await mark(), "1px none");
  await p.page.focus("#lock-code");
  assert.equal(await mark(), "2px solid");
  await p.close();
});
