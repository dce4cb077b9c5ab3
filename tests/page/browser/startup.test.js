"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const h = require("./harness");

let env;
before(async () => {
  // German is served from a file that does not exist, to see the page without its dictionary
  env = await h.launch({ "/i18n/de.json": path.join(__dirname, "..", "fixtures", "absent.json") });
});
after(() => env.close());

test("start-up picks the first screen", async (t) => {
  const cases = [
    ["a start-up code is set", (fake) => { fake.pin = "1234"; }, "lock"],
    ["no service", (fake) => { fake.service = "missing"; }, "service"],
    ["signed out", (fake) => { fake.signedIn = false; }, "signin"],
    ["signed in", null, "home"],
  ];
  for (const [name, setup, screen] of cases) {
    await t.test(name, async () => {
      const p = await h.openPage(env, { setup });
      await h.waitScreen(p.page, screen);
      assert.equal(await h.isHidden(p.page, "shell"), screen !== "home");
      await p.close();
    });
  }
});

test("home opens with the configuration, the poll and the version check", async () => {
  const p = await h.openPage(env);
  await h.waitScreen(p.page, "home");
  await h.waitText(p.page, "hero-place", "Германия");
  const rows = await p.page.$$eval("#locations .loc", (nodes) => nodes.map((n) => [n.textContent, n.disabled, n.classList.contains("selected")]));
  assert.deepEqual(rows, [["АвтоГермания, 42\u00a0мс", false, true], ["Германия42\u00a0мс", false, false], ["Нидерланды38\u00a0мс", false, false],
    ["Финляндиямест нет", true, false]]);
  await h.until(p.page, () => window.__fake.callsOf("veltoStatus").length >= 3, null, "the status poll");
  assert.equal((await p.fake((f) => f.callsOf("veltoUpdate"))).length, 1);
  assert.deepEqual(await p.fake((f) => f.log.slice(0, 3)), ["интерфейс поднялся, режим tunnel, код при запуске: нет", "вход: есть", "экран: home"]);
  assert.equal(await p.fake((f) => f.texts.off), "не подключено");
  await p.close();
});

test("the lock screen", async (t) => {
  await t.test("keeps digits only, and a lockout names the seconds to wait", async () => {
    const p = await h.openPage(env, { setup: (fake) => { fake.pin = "1234"; fake.pinWait = 30; } });
    await h.waitScreen(p.page, "lock");
    await p.page.fill("#lock-code", "12a");
    assert.equal(await p.page.inputValue("#lock-code"), "12");
    assert.equal(await p.page.isDisabled("#lock-open"), true);
    assert.equal(await p.page.$$eval("#lock-boxes .box", (cells) => cells.map((c) => c.className).join("|")),
      "box dot filled|box dot filled|box dot active|box dot");
    await p.page.fill("#lock-code", "9999");
    await h.waitText(p.page, "lock-error", "Подождите 30\u00a0с.");
    assert.equal(await p.page.inputValue("#lock-code"), "");
    assert.equal((await p.fake((f) => f.callsOf("veltoCheckPin"))).length, 1, "the fourth digit checks once");
    assert.ok((await p.fake((f) => f.log)).includes("код при запуске не подошёл"));
    await p.close();
  });

  await t.test("the right code runs the start-up again and opens home", async () => {
    const p = await h.openPage(env, { setup: (fake) => { fake.pin = "1234"; } });
    await h.waitScreen(p.page, "lock");
    await p.page.fill("#lock-code", "12a345");
    assert.equal(await p.page.inputValue("#lock-code"), "1234");
    await h.waitScreen(p.page, "home");
    await p.close();
  });

  await t.test("an invitation link waits while the page is locked", async () => {
    const p = await h.openPage(env, { setup: (fake) => { fake.pin = "1234"; fake.signedIn = false; fake.link = "veltovpn://join/abcdefghij"; } });
    await h.waitScreen(p.page, "lock");
    await p.page.evaluate(() => veltoLinkArrived());
    assert.equal(await h.visibleScreen(p.page), "lock");
    assert.equal(await p.fake((f) => f.callsOf("veltoTakeLink").length + f.callsOf("veltoJoinInvite").length), 0);
    await p.page.fill("#lock-code", "1234");
    await h.waitScreen(p.page, "home");
    assert.deepEqual(await p.fake((f) => f.callsOf("veltoJoinInvite")), [["veltoVPN://join/abcdefghij".replace("VPN", "vpn")]]);
    await p.close();
  });
});

test("a broken first start-up leaves only the title bar, which still works", async () => {
  const p = await h.openPage(env, { setup: (fake) => fake.fail("veltoPrefs", "garbage") });
  await h.until(p.page, () => document.getElementById("signin-error").textContent !== "", null, "the start-up error");
  assert.equal(await h.visibleScreen(p.page), "");
  assert.equal(await h.isHidden(p.page, "shell"), true);
  assert.equal(await h.text(p.page, "signin-error"), "непонятный ответ программы: veltoPrefs");
  await p.page.click("#win-close");
  await p.page.click("#win-max");
  assert.equal((await p.fake((f) => f.callsOf("veltoClose").length + f.callsOf("veltoMaximize").length)), 2);
  await p.close();
});

test("outside the program, with no bindings at all, the page stays quiet and shows the error", async () => {
  const p = await h.openPage(env, {
    setup: () => {
      for (const name of Object.keys(window)) if (name.startsWith("velto")) delete window[name];
    },
  });
  await h.waitText(p.page, "signin-error", "нет связи с программой: veltoPrefs");
  await p.page.click("#win-min");
  await p.close();
});

test("a missing dictionary leaves the page Russian while the language row names the language", async () => {
  const p = await h.openPage(env, { setup: (fake) => { fake.systemLang = "de-DE"; }, allowErrors: true });
  await h.waitScreen(p.page, "home");
  assert.equal(await p.page.getAttribute("html", "lang"), "de");
  assert.equal(await h.text(p.page, "status-text"), "НЕ ПОДКЛЮЧЕНО");
  assert.equal(await p.page.textContent("#nav-home .nav-text"), "Главная");
  assert.equal(await h.text(p.page, "language-value"), "Deutsch");
  assert.equal(await p.fake((f) => f.texts.connect), "Подключить");
  await p.close();
  assert.equal(p.problems.length, 1);
  assert.match(p.problems[0], /404/);
});

test("a click racing the fourth digit checks the code once", async () => {
  const p = await h.openPage(env, { setup: (fake) => { fake.pin = "1234"; fake.hold("veltoCheckPin"); } });
  await h.waitScreen(p.page, "lock");
  await p.page.fill("#lock-code", "1234");
  await p.page.click("#lock-open");
  await p.fake((f) => f.release("veltoCheckPin"));
  await h.waitScreen(p.page, "home");
  assert.equal(await p.fake((f) => f.callsOf("veltoCheckPin").length), 1);
  await p.close();
});
