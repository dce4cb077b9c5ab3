// Pictures of the main screens for a person to look at (kept as artifacts, in
// $PAGE_SHOTS or /tmp/velto-page-shots); the layout facts they rely on are asserted.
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

async function settle(page) {
  await page.evaluate(() => document.fonts.ready);
  await new Promise((resolve) => setTimeout(resolve, 300));
}

test("home in light and dark, narrow and wide", async () => {
  for (const scheme of ["light", "dark"]) {
    for (const width of [760, 1180]) {
      const p = await h.openPage(env, {
        viewport: { width, height: 720 },
        colorScheme: scheme,
        setup: (fake) => {
          fake.prefs.theme = "system";
          fake.status = { phase: "on", since: Math.floor(Date.now() / 1000) - 3725, kill_switch: true };
          fake.update = { update_available: true, latest: "0.4.0", url: "https://example.com/v.exe" };
        },
      });
      await h.waitScreen(p.page, "home");
      await h.waitText(p.page, "update-text", "0.4.0");
      await settle(p.page);
      const navWidth = await p.page.$eval("#nav", (n) => n.getBoundingClientRect().width);
      assert.equal(navWidth, width === 760 ? 52 : 240);
      if (width === 1180) {
        const [hero, list] = await p.page.$$eval("#hero, .list-card", (n) => n.map((x) => x.getBoundingClientRect().left));
        assert.ok(list > hero + 200, "the locations card stands beside the connection card");
      }
      await h.shot(p.page, `home-${scheme}-${width}`);
      await p.close();
    }
  }
});

test("the tray panel at 360 × 440, light and dark", async () => {
  for (const scheme of ["light", "dark"]) {
    const p = await h.openPage(env, { viewport: { width: 360, height: 440 }, colorScheme: scheme, setup: (fake) => {
      fake.prefs.theme = "system";
      fake.config.countries = fake.config.countries.concat(["us", "gb", "jp", "se", "ch", "fr", "tr", "sg", "kz"].map((c) => ({ country: c, state: "ok", ping: 90 })));
    } });
    await h.waitScreen(p.page, "home");
    await p.page.evaluate(() => veltoSetMode("tray"));
    await settle(p.page);
    const scroll = await p.page.evaluate(() => {
      const list = document.querySelector(".list-card");
      return { list: list.scrollHeight > list.clientHeight, page: document.scrollingElement.scrollHeight <= innerHeight };
    });
    assert.deepEqual(scroll, { list: true, page: true }, "only the locations list scrolls");
    await h.shot(p.page, "panel-" + scheme);
    await p.close();
  }
});

test("the card keeps its height through the states, and the subscription bar spans its card", async () => {
  const p = await h.openPage(env, { viewport: { width: 900, height: 720 } });
  await h.waitScreen(p.page, "home");
  await h.waitText(p.page, "hero-place", "Германия");
  const height = () => p.page.$eval("#hero", (n) => n.getBoundingClientRect().height);
  const off = await height();
  await p.fake((f) => f.hold("veltoConnect"));
  await p.page.click("#drop");
  assert.equal(await height(), off, "connecting");
  await p.fake((f) => f.release("veltoConnect"));
  await h.waitText(p.page, "status-text", "Подключено");
  assert.equal(await height(), off, "connected");
  await p.page.click("#open-settings");
  const [card, bar] = await p.page.$$eval("#subscription, .sub-bar", (n) => n.map((x) => x.getBoundingClientRect()));
  assert.ok(card.right - bar.right <= 21 && bar.left - card.left <= 21, "the bar runs across the card");
  await p.close();
});

test("sign-in, lock, settings and Arabic", async () => {
  let p = await h.openPage(env, { setup: (fake) => { fake.signedIn = false; } });
  await h.waitScreen(p.page, "signin");
  await settle(p.page);
  await h.shot(p.page, "signin");
  await p.close();

  p = await h.openPage(env, { setup: (fake) => { fake.pin = "1234"; } });
  await h.waitScreen(p.page, "lock");
  await p.page.fill("#lock-code", "12");
  await settle(p.page);
  await h.shot(p.page, "lock");
  await p.close();

  for (const scheme of ["light", "dark"]) {
    p = await h.openPage(env, { viewport: { width: 1000, height: 900 }, colorScheme: scheme, setup: (fake, s) => {
      fake.prefs.theme = "system";
      fake.prefs.accent = s === "dark" ? "velto" : "rose";
      if (s === "dark") { fake.config.subscription = { kind: "paid", is_active: false }; fake.config.offline = true; }
    }, arg: scheme });
    await h.waitScreen(p.page, "home");
    await p.page.click("#open-settings");
    await settle(p.page);
    await h.shot(p.page, "settings-" + scheme);
    await p.close();
  }

  p = await h.openPage(env, { setup: (fake) => { fake.prefs.lang = "ar"; } });
  await h.waitScreen(p.page, "home");
  await settle(p.page);
  assert.equal(await p.page.getAttribute("html", "dir"), "rtl");
  const [nav, content] = await p.page.$$eval("#nav, #content", (n) => n.map((x) => x.getBoundingClientRect().left));
  assert.ok(nav > content, "the menu moves to the right");
  const strip = await p.page.evaluate(() => ({
    buttons: document.querySelector(".chrome-buttons").getBoundingClientRect().right,
    mark: document.querySelector("#titlebar .mark").getBoundingClientRect().left,
    nav: document.getElementById("nav").getBoundingClientRect().left,
  }));
  assert.equal(strip.buttons, 900, "the window buttons stay at the right end");
  assert.ok(strip.mark > strip.nav, "the title sits over the mirrored menu");
  await h.shot(p.page, "home-arabic");
  await p.close();

  p = await h.openPage(env, { viewport: { width: 360, height: 440 }, colorScheme: "dark", setup: (fake) => { fake.prefs.lang = "ar"; fake.prefs.theme = "system"; } });
  await h.waitScreen(p.page, "home");
  await p.page.evaluate(() => veltoSetMode("tray"));
  await settle(p.page);
  await h.shot(p.page, "panel-arabic-dark");
  await p.close();
});
