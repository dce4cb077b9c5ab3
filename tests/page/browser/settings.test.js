"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const h = require("./harness");

let env;
before(async () => {
  // a small Arabic dictionary with keys left out, so the fallbacks show; German is
  // served from a file that does not exist, to see the page without its dictionary
  env = await h.launch({
    "/i18n/ar.json": path.join(__dirname, "..", "fixtures", "ar.json"),
    "/i18n/de.json": path.join(__dirname, "..", "fixtures", "absent.json"),
  });
});
after(() => env.close());

async function settings(setup, arg, options = {}) {
  const p = await h.openPage(env, Object.assign({ setup, arg }, options));
  const pin = await p.fake((f) => f.pin);
  if (pin) {
    await h.waitScreen(p.page, "lock");
    await p.page.fill("#lock-code", pin);
  }
  await h.waitScreen(p.page, "home");
  await h.until(p.page, () => window.__fake.callsOf("veltoUpdate").length === 1, null, "home to finish opening");
  await p.page.click("#open-settings");
  await h.waitScreen(p.page, "settings");
  return p;
}

const savedPrefs = (p) => p.fake((f) => f.callsOf("veltoSetPrefs").map(([json]) => JSON.parse(json)));

test("the settings rows show the current values", async () => {
  const p = await settings((fake) => {
    fake.prefs.theme = "dark";
    fake.prefs.accent = "sunset";
    fake.prefs.mode = "odd";
    fake.prefs.sites = ["a.com", "b.org"];
  });
  const values = await p.page.evaluate(() => ["traffic-value", "appearance-value", "access-value", "language-value", "account-email",
    "sub-plan", "sub-state", "sub-number", "sub-note"].map((id) => document.getElementById(id).textContent));
  assert.equal(values[0], "Весь компьютер");
  assert.equal(values[1], "Тёмная, закат");
  assert.deepEqual(values.slice(2, 7), ["Выключен", "Русский", "Вы вошли как anna@example.com", "Подписка", "АКТИВНА"]);
  assert.equal(values[7], "120");
  assert.match(values[8], /^Действует до /);
  const fill = await p.page.$eval("#sub-fill", (n) => parseFloat(n.style.width));
  assert.ok(Math.abs(fill - 120 / 365 * 100) < 0.01, String(fill));
  assert.equal(await h.isHidden(p.page, "sub-action"), true);
  assert.equal(await p.page.getAttribute("html", "data-theme"), "dark");
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--accent-tint").trim()), "rgba(255, 176, 136, 0.14)");
  await p.close();
});

test("start and connect at login are coupled", async () => {
  const p = await settings();
  await p.page.click("#auto-connect");
  await h.until(p.page, () => document.getElementById("auto-start").checked, null, "start at login to follow");
  await p.page.click("#auto-connect");
  await h.until(p.page, () => !document.getElementById("auto-connect").checked);
  assert.equal(await p.page.isChecked("#auto-start"), true);
  await p.page.click("#auto-connect");
  await h.until(p.page, () => document.getElementById("auto-connect").checked);
  await p.page.click("#auto-start");
  await h.until(p.page, () => !document.getElementById("auto-connect").checked, null, "connect at login to follow");
  const saved = (await savedPrefs(p)).map((prefs) => [prefs.autoStart, prefs.autoConnect]);
  assert.deepEqual(saved, [[true, true], [true, false], [true, true], [false, false]]);
  await p.close();
});

test("a failed save puts the switch back and says so on the settings page", async () => {
  const p = await settings((fake) => fake.fail("veltoSetPrefs", { error: "не записалось" }, 1));
  await p.page.click("#auto-start");
  await h.waitText(p.page, "settings-error", "не записалось");
  assert.equal(await h.visible(p.page, "settings-error"), true);
  assert.equal(await p.page.isChecked("#auto-start"), false);
  await p.page.click("#auto-start");
  await h.until(p.page, () => window.__fake.prefs.autoStart === true, null, "the second try");
  assert.equal(await h.text(p.page, "settings-error"), "");
  await p.close();
});

test("the kill switch: a pending change holds its state; a failure shows beside it and puts it back", async () => {
  const p = await settings();
  await p.page.evaluate(() => clearInterval(state.tick));
  await p.fake((f) => f.hold("veltoSetKillSwitch"));
  await p.page.click("#kill-switch");
  // polls that still see the switch off must not flip it back while the call is pending
  await p.page.evaluate(() => pollStatus());
  await p.page.evaluate(() => pollStatus());
  assert.equal(await p.page.isChecked("#kill-switch"), true);
  await p.fake((f) => f.release("veltoSetKillSwitch"));
  await h.until(p.page, () => window.__fake.status.kill_switch === true, null, "the service to take it");
  await p.page.evaluate(() => pollStatus());
  assert.equal(await p.page.isChecked("#kill-switch"), true);
  assert.deepEqual(await p.fake((f) => f.callsOf("veltoSetKillSwitch")), [[true]]);

  await p.fake((f) => f.fail("veltoSetKillSwitch", "network", 1));
  await p.page.click("#kill-switch");
  await h.waitText(p.page, "settings-error", "Нет связи с сервером");
  assert.equal(await h.visible(p.page, "settings-error"), true);
  assert.equal(await p.page.isChecked("#kill-switch"), true, "the service still holds it on");
  await p.close();
});

test("traffic modes", async (t) => {
  await t.test("sites with an empty list takes the preset; while off nothing reconnects", async () => {
    const p = await settings();
    await p.page.click("#open-traffic");
    await p.page.click("#traffic-modes [data-mode=sites]");
    await h.waitText(p.page, "sites-count", "8");
    const [saved] = await savedPrefs(p);
    assert.equal(saved.mode, "sites");
    assert.deepEqual(saved.sites, ["youtube.com", "instagram.com", "t.me", "telegram.org", "x.com", "facebook.com", "whatsapp.com", "discord.com"]);
    assert.equal(await p.page.$eval("#traffic-modes .selected", (n) => n.dataset.mode), "sites");
    assert.equal((await p.fake((f) => f.callsOf("veltoConnect"))).length, 0);
    assert.ok((await p.fake((f) => f.log)).includes("режим трафика: sites"));
    await p.close();
  });

  await t.test("a kept list stays; while connected the tunnel reconnects", async () => {
    const p = await settings((fake) => {
      fake.prefs.sites = ["example.com"];
      fake.status = { phase: "on", since: Math.floor(Date.now() / 1000) };
    });
    await p.page.click("#open-traffic");
    await p.page.click("#traffic-modes [data-mode=sites]");
    await h.until(p.page, () => window.__fake.callsOf("veltoConnect").length === 1, null, "the reconnect");
    assert.deepEqual((await savedPrefs(p))[0].sites, ["example.com"]);
    await p.page.click("#traffic-modes [data-mode=proxy]");
    await h.until(p.page, () => window.__fake.callsOf("veltoConnect").length === 2);
    assert.equal(await h.text(p.page, "traffic-value"), "Только браузеры");
    await p.close();
  });
});

test("the site list", async () => {
  const p = await settings((fake) => { fake.prefs.sites = ["t.me"]; });
  await p.page.click("#open-traffic");
  await p.page.click("#open-sites");
  await h.waitScreen(p.page, "sites");
  await p.page.fill("#site-input", "  HTTPS://WWW.Example.COM/path?q=1 ");
  await p.page.press("#site-input", "Enter");
  await h.until(p.page, () => document.querySelectorAll("#site-list .site").length === 2, null, "the new row");
  assert.equal(await p.page.inputValue("#site-input"), "");
  await p.page.fill("#site-input", "example.com");
  await p.page.click("#site-add");
  for (const refused of ["<b>x</b>", "a b", "ftp:", "localhost"]) {
    await p.page.fill("#site-input", refused);
    await p.page.press("#site-input", "Enter");
    await h.waitText(p.page, "sites-error", "Это не похоже на адрес сайта");
    assert.equal(await h.visible(p.page, "sites-error"), true);
    assert.equal(await p.page.inputValue("#site-input"), refused, "the text stays to be corrected");
  }
  assert.equal(await p.page.$$eval("#site-list b", (n) => n.length), 0);
  await p.page.fill("#site-input", "x.com:443");
  await p.page.click("#site-add");
  await h.until(p.page, () => document.querySelectorAll("#site-list .site").length === 3);
  assert.equal(await h.text(p.page, "sites-error"), "");
  await p.page.click("#site-list .site:nth-child(3) button");
  await h.until(p.page, () => document.querySelectorAll("#site-list .site").length === 2);
  assert.equal(await p.page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Убрать example.com", "the focus stays in the list");
  await p.page.click("#site-preset");
  await h.until(p.page, () => document.querySelectorAll("#site-list .site").length === 9);
  const names = await p.page.$$eval("#site-list .site-name", (n) => n.map((x) => x.textContent));
  assert.deepEqual(names, ["t.me", "example.com", "youtube.com", "instagram.com", "telegram.org", "x.com", "facebook.com", "whatsapp.com", "discord.com"]);
  assert.deepEqual(await p.page.$$eval("#site-list button", (n) => n.slice(0, 2).map((b) => b.getAttribute("aria-label"))), ["Убрать t.me", "Убрать example.com"]);
  await p.page.click("#screen-sites .back");
  await h.waitScreen(p.page, "traffic");
  assert.equal(await h.text(p.page, "sites-count"), "9");
  await p.close();
});

test("appearance: theme and accent", async () => {
  const p = await settings();
  await p.page.click("#open-appearance");
  await p.page.click("#theme [data-theme=dark]");
  await h.until(p.page, () => document.documentElement.dataset.theme === "dark");
  await p.page.click("#accents .accent:nth-child(6)");
  await h.until(p.page, () => document.querySelector("#accents .selected .accent-name").textContent === "Титан");
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--accent-tint").trim()), "rgba(195, 203, 216, 0.14)");
  await p.page.click("#theme [data-theme=system]");
  await h.until(p.page, () => document.documentElement.dataset.theme === "light", null, "the light system scheme");
  await p.page.emulateMedia({ colorScheme: "dark" });
  await h.until(p.page, () => document.documentElement.dataset.theme === "dark", null, "the system scheme to follow");
  assert.equal(await p.page.evaluate(() => document.getElementById("appearance-value").textContent), "Системная, титан");
  await p.close();
});

test("language: Arabic turns the page right to left; a missing dictionary goes back to Russian", async () => {
  const p = await settings(null, null, { allowErrors: true });
  await p.page.click("#open-language");
  assert.equal(await p.page.$$eval("#languages .language", (n) => n.length), 48);
  await p.page.click("#languages .language:nth-child(34)");
  await h.until(p.page, () => document.documentElement.dir === "rtl", null, "right to left");
  assert.equal(await p.page.getAttribute("html", "lang"), "ar");
  assert.equal(await p.page.textContent("#screen-language .page-title"), "اللغة");
  assert.equal(await p.page.getAttribute("#screen-language .back", "aria-label"), "رجوع");
  assert.equal(await h.text(p.page, "language-value"), "العربية");
  assert.equal(await p.fake((f) => f.texts.connect), "اتصال");
  assert.equal(await p.fake((f) => f.prefs.lang), "ar");
  assert.equal(await p.page.getAttribute("#win-close", "aria-label"), "Закрыть", "unmarked names stay Russian");
  assert.equal(await p.page.textContent("#nav-devices .nav-text"), "Доступы", "untranslated keys stay Russian");
  assert.ok((await p.fake((f) => f.log)).includes("язык: ar"));

  await p.page.click("#languages .language:nth-child(6)");
  await h.until(p.page, () => document.documentElement.dir === "ltr", null, "left to right");
  assert.equal(await p.page.textContent("#screen-language .page-title"), "Язык");
  assert.equal(await p.page.getAttribute("#screen-language .back", "aria-label"), "Назад");
  assert.equal(await h.text(p.page, "language-value"), "Deutsch");
  await p.close();
  assert.equal(p.problems.length, 1);
  assert.match(p.problems[0], /404/);
});

test("the start-up code settings", async (t) => {
  await t.test("turning it on asks for a new code", async () => {
    const p = await settings();
    await p.page.click("#open-access");
    assert.equal(await h.isHidden(p.page, "pin-change"), true);
    await p.page.click("#pin-on");
    assert.equal(await h.isHidden(p.page, "pin-setup"), false);
    await p.page.fill("#pin-code", "4321");
    await h.until(p.page, () => document.getElementById("pin-setup").hidden, null, "the new code to be saved");
    assert.deepEqual(await p.fake((f) => f.callsOf("veltoSetPin")), [["4321", ""]]);
    assert.equal(await h.isHidden(p.page, "pin-change"), false);
    assert.equal(await h.text(p.page, "access-value"), "Включён");
    await p.close();
  });

  await t.test("changing it needs the current code first", async () => {
    const p = await settings((fake) => { fake.pin = "1111"; });
    await p.page.click("#open-access");
    await p.page.click("#pin-change");
    await p.page.fill("#pin-old", "2222");
    await h.waitText(p.page, "pin-old-error", "Код не подошёл");
    assert.ok((await p.fake((f) => f.log)).includes("код при запуске: прежний код не подошёл"));
    await p.page.fill("#pin-old", "1111");
    await h.until(p.page, () => !document.getElementById("pin-setup").hidden, null, "the new-code block");
    assert.equal(await h.isHidden(p.page, "pin-verify"), true);
    await p.page.fill("#pin-code", "5555");
    await h.until(p.page, () => window.__fake.pin === "5555", null, "the new code");
    assert.deepEqual((await p.fake((f) => f.callsOf("veltoSetPin")))[0], ["5555", "1111"]);
    await p.close();
  });

  await t.test("turning it off needs the current code, and a switch left without a code shows off again", async () => {
    const p = await settings((fake) => { fake.pin = "1111"; });
    await p.page.click("#open-access");
    await p.page.click("#pin-on");
    assert.equal(await p.page.isChecked("#pin-on"), true);
    assert.equal(await h.isHidden(p.page, "pin-verify"), false);
    await p.page.fill("#pin-old", "1111");
    await h.until(p.page, () => !document.getElementById("pin-on").checked, null, "the switch to turn off");
    assert.equal(await p.fake((f) => f.pin), "");
    assert.equal(await h.isHidden(p.page, "pin-change"), true);
    await p.page.click("#pin-on");
    await p.page.click("#screen-access .back");
    await p.page.click("#open-access");
    assert.equal(await p.page.isChecked("#pin-on"), false);
    await p.close();
  });
});

test("signing out asks inside the page", async () => {
  const p = await settings();
  await p.page.click("#sign-out");
  await p.page.click("#sign-out-box .confirm .btn:not(.danger-fill)");
  assert.equal(await p.page.$$eval("#sign-out-box .confirm", (n) => n.length), 0);
  await p.page.click("#sign-out");
  await p.page.click("#sign-out");
  assert.equal(await p.page.$$eval("#sign-out-box .confirm", (n) => n.length), 1);
  assert.equal(await p.page.textContent("#sign-out-box .confirm p"),
    "Выйти из аккаунта на этом компьютере? VPN отключится; войти снова можно по почте или через Telegram.");
  await p.page.click("#sign-out-box .danger-fill");
  await h.waitScreen(p.page, "signin");
  assert.equal(await p.page.evaluate(() => state.config === null && state.email === ""), true);
  await p.close();
});

test("quick successive saves keep every change", async () => {
  const p = await settings((fake) => { fake.prefs.sites = []; });
  await p.page.click("#open-traffic");
  await p.page.click("#open-sites");
  await p.fake((f) => f.hold("veltoSetPrefs"));
  await p.page.fill("#site-input", "a.com");
  await p.page.press("#site-input", "Enter");
  await p.page.fill("#site-input", "b.com");
  await p.page.press("#site-input", "Enter");
  await p.fake((f) => f.release("veltoSetPrefs"));
  await h.until(p.page, () => document.querySelectorAll("#site-list .site").length === 2, null, "both rows");
  assert.deepEqual(await p.fake((f) => f.prefs.sites), ["a.com", "b.com"]);
  await p.close();
});

test("of two quick language choices the last one wins, whatever answers first", async () => {
  const p = await settings();
  await p.page.route("**/i18n/ar.json", async (route) => {
    await new Promise((resolve) => setTimeout(resolve, 400));
    await route.continue();
  });
  await p.page.click("#open-language");
  await p.page.click("#languages .language:nth-child(34)");
  await p.page.click("#languages .language:nth-child(7)");
  await h.until(p.page, () => document.getElementById("language-value").textContent === "English", null, "English");
  await new Promise((resolve) => setTimeout(resolve, 600));
  assert.deepEqual(await p.page.evaluate(() => [document.documentElement.lang, document.documentElement.dir, state.language]), ["en", "ltr", "en"]);
  assert.equal(await p.fake((f) => f.prefs.lang), "en");
  await p.page.unroute("**/i18n/ar.json");
  await p.close();
});

test("a language that could not be stored is said so, and can be tried again", async () => {
  const p = await settings((fake) => fake.fail("veltoSetPrefs", { error: "не записалось" }, 1));
  await p.page.click("#open-language");
  await p.page.click("#languages .language:nth-child(7)");
  await h.waitText(p.page, "language-error", "не записалось");
  assert.equal(await h.visible(p.page, "language-error"), true);
  assert.equal(await p.page.getAttribute("html", "lang"), "ru");
  await p.page.click("#languages .language:nth-child(7)");
  await h.until(p.page, () => document.documentElement.lang === "en", null, "the second try");
  assert.equal(await h.text(p.page, "language-error"), "");
  await p.close();
});

test("a failed sign-out says so in its box and can be tried again", async () => {
  const p = await settings((fake) => fake.fail("veltoSignOut", "network", 1));
  await p.page.click("#sign-out");
  await p.page.click("#sign-out-box .danger-fill");
  await h.until(p.page, () => document.querySelector("#sign-out-box .confirm .hint").textContent !== "", null, "the error");
  assert.equal(await p.page.isVisible("#sign-out-box .confirm .hint.error"), true);
  assert.equal(await p.page.isDisabled("#sign-out-box .danger-fill"), false);
  await p.page.click("#sign-out-box .danger-fill");
  await h.waitScreen(p.page, "signin");
  await p.close();
});
