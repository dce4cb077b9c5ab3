"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

let env;
before(async () => {
  env = await h.launch();
});
after(() => env.close());

async function home(setup, arg, options = {}) {
  const p = await h.openPage(env, Object.assign({ setup, arg }, options));
  await h.waitScreen(p.page, "home");
  await h.until(p.page, () => window.__fake.callsOf("veltoUpdate").length === 1, null, "home to finish opening");
  return p;
}

function card(page) {
  return page.evaluate(() => ({
    word: document.getElementById("status-text").textContent,
    classes: ["status-text", "status-dot", "drop"].map((id) => document.getElementById(id).className),
    action: document.getElementById("hero-action").textContent,
    primary: document.getElementById("hero-action").classList.contains("primary"),
    elapsed: document.getElementById("elapsed").textContent,
    caption: document.getElementById("caption").textContent,
  }));
}

test("connect shows connecting at once, then the service's state; a second press disconnects", async () => {
  const p = await home();
  await p.fake((f) => f.hold("veltoConnect"));
  await p.page.click("#drop");
  let now = await card(p.page);
  assert.equal(now.word, "Подключаюсь…");
  assert.deepEqual(now.classes, ["status-text connecting", "status-dot connecting", "drop connecting"]);
  assert.equal(now.action, "Отмена");
  assert.equal(now.primary, false);
  assert.equal(now.caption, "Авто, 42\u00a0мс", "a number stays with its unit");
  await p.fake((f) => f.release("veltoConnect"));
  await h.waitText(p.page, "status-text", "Подключено");
  now = await card(p.page);
  assert.equal(now.action, "Отключить");
  assert.match(now.elapsed, /^· 0:00:0\d$/);
  assert.equal(await p.page.evaluate(() => document.getElementById("hero").classList.contains("on")), true);
  await p.page.click("#hero-action");
  await h.waitText(p.page, "status-text", "Не подключено");
  now = await card(p.page);
  assert.equal(now.action, "Подключить");
  assert.equal(now.primary, true);
  assert.equal(now.elapsed, "");
  assert.deepEqual((await p.fake((f) => f.log)).filter((l) => l.startsWith("нажали")),
    ["нажали каплю, состояние было: off", "нажали каплю, состояние было: on"]);
  await p.close();
});

test("pressing again while connecting cancels", async () => {
  const p = await home();
  await p.fake((f) => f.hold("veltoConnect"));
  await p.page.click("#drop");
  await p.page.click("#drop");
  await h.until(p.page, () => window.__fake.callsOf("veltoDisconnect").length === 1, null, "the disconnect");
  await p.fake((f) => f.release("veltoConnect"));
  await p.close();
});

test("a failed connection shows the plain reason and the error state until the next poll", async (t) => {
  const cases = [
    ["tunnel", "Не получилось подключиться к серверу. Попробуйте ещё раз, другую страну или «Авто»."],
    ["network", "Нет связи с сервером Velto VPN. Проверьте интернет; если включён другой VPN (например, Happ), отключите его — и попробуйте ещё раз."],
    [{ error: "Подписка закончилась" }, "Подписка закончилась"],
  ];
  for (const [kind, shown] of cases) {
    await t.test(JSON.stringify(kind), async () => {
      const p = await home((fake, k) => fake.fail("veltoConnect", k), kind);
      await p.page.evaluate(() => clearInterval(state.tick));
      await p.page.click("#hero-action");
      await h.waitText(p.page, "home-error", shown);
      assert.equal(await h.text(p.page, "status-text"), "Не удалось подключиться");
      assert.equal(await p.page.evaluate(() => document.getElementById("home-error").className), "hint home-hint error");
      await p.close();
    });
  }
});

test("the caption while the service reconnects by itself", async () => {
  const p = await home((fake) => { fake.status = { phase: "connecting", retry: true, kill_switch: true }; });
  await h.waitText(p.page, "caption", "Связь оборвалась — переподключаемся… Интернет закрыт защитой от утечки, пока VPN не вернётся.");
  await p.fake((f) => { f.status.kill_switch = false; });
  await h.until(p.page, () => document.getElementById("caption").textContent === "Связь оборвалась — переподключаемся…");
  assert.equal(await p.page.isChecked("#kill-switch"), false);
  await p.close();
});

test("choosing a location", async () => {
  const p = await home();
  await p.page.click("#locations .loc:nth-child(3)");
  await h.waitText(p.page, "hero-place", "Нидерланды");
  assert.deepEqual(await p.fake((f) => f.callsOf("veltoSelectCountry")), [["nl"]]);
  assert.equal(await h.text(p.page, "caption"), "38\u00a0мс");
  assert.equal(await p.page.$eval("#locations .loc.selected .loc-name", (n) => n.textContent), "Нидерланды");
  assert.equal(await p.page.isDisabled("#locations .loc:nth-child(4)"), true, "a full country cannot be chosen");
  await p.fake((f) => f.fail("veltoSelectCountry", "network", 1));
  await p.page.click("#locations .loc:nth-child(1)");
  await h.waitText(p.page, "home-error", "Нет связи с сервером");
  assert.equal(await h.text(p.page, "hero-place"), "Нидерланды");
  await p.close();
});

test("places without a drawing, without an assigned node, and hostile codes", async () => {
  const p = await home((fake) => {
    fake.config.assigned = "null";
    fake.config.countries = [{ country: "kz", state: "ok" }, { country: "<img src=x onerror=\"window.__owned=1\">", state: "ok", ping: "9" }];
  });
  assert.equal(await p.page.$eval("#hero-flag svg", (n) => n.getAttribute("class")), "emblem-small");
  assert.equal(await h.text(p.page, "hero-place"), "Авто");
  assert.equal(await h.text(p.page, "caption"), "Нажмите — подключим к лучшей локации");
  const rows = await p.page.$$eval("#locations .loc", (nodes) => nodes.map((n) => n.textContent));
  assert.deepEqual(rows, ["Авто", "KZКазахстан", "<I<img src=x onerror=\"window.__owned=1\">"]);
  assert.equal(await p.page.$$eval("#locations img", (n) => n.length), 0);
  await p.page.click("#locations .loc:nth-child(2)");
  await h.waitText(p.page, "hero-place", "Казахстан");
  assert.equal(await h.text(p.page, "hero-flag"), "KZ");
  assert.equal(await p.page.evaluate(() => window.__owned), undefined);
  await p.close();
});

test("garbage from the program leaves the page usable with the error under the card", async () => {
  const p = await home((fake) => fake.fail("veltoConfig", "garbage", 1));
  assert.equal(await h.text(p.page, "home-error"), "непонятный ответ программы: veltoConfig");
  await p.fake((f) => f.fail("veltoStatus", "garbage", 1));
  await h.waitText(p.page, "home-error", "непонятный ответ программы: veltoStatus");
  await p.page.click("#nav-home");
  await h.waitText(p.page, "hero-place", "Германия");
  assert.equal(await h.text(p.page, "home-error"), "");
  await p.page.click("#hero-action");
  await h.waitText(p.page, "status-text", "Подключено");
  await p.close();
});

test("the no-subscription view", async (t) => {
  await t.test("offers the trial the first time and gives the normal view back after it", async () => {
    const p = await home((fake) => {
      fake.config.subscription = null;
      fake.config.trial_available = true;
    });
    assert.equal(await h.isHidden(p.page, "home-expired"), false);
    assert.equal(await h.isHidden(p.page, "home-main"), true);
    assert.equal(await h.isHidden(p.page, "nav"), true);
    assert.equal(await h.isHidden(p.page, "expired-title"), true);
    assert.equal(await h.text(p.page, "expired-lead"), "Подписки пока нет. Попробуйте бесплатно — без карты.");
    await p.page.click("#expired-action");
    await h.until(p.page, () => document.getElementById("home-expired").hidden, null, "the normal view");
    assert.equal(await h.isHidden(p.page, "nav"), false);
    assert.equal(await h.text(p.page, "days"), "3\u00a0дн.");
    await p.close();
  });

  await t.test("after a trial it sends to the cabinet", async () => {
    const p = await home((fake) => { fake.config.subscription = { kind: "trial", is_active: false, days_left: 0 }; });
    assert.equal(await h.text(p.page, "expired-title"), "Пробный период закончился");
    assert.equal(await h.text(p.page, "expired-action"), "Продлить в кабинете");
    await p.page.click("#expired-action");
    await h.until(p.page, () => window.__fake.callsOf("veltoCabinet").length === 1);
    await p.close();
  });

  await t.test("never replaces an offline configuration, nor the panel", async () => {
    const p = await home((fake) => { fake.config.subscription = { kind: "paid", is_active: false }; fake.config.offline = true; });
    assert.equal(await h.isHidden(p.page, "home-expired"), true);
    await p.fake((f) => { delete f.config.offline; });
    await p.page.click("#nav-home");
    await h.until(p.page, () => !document.getElementById("home-expired").hidden);
    assert.equal(await h.text(p.page, "expired-title"), "Подписка закончилась");
    await p.page.evaluate(() => veltoSetMode("tray"));
    assert.equal(await h.isHidden(p.page, "home-expired"), true);
    await p.close();
  });

  await t.test("the other-account button asks before signing out", async () => {
    const p = await home((fake) => { fake.config.subscription = { kind: "paid", is_active: false }; });
    await p.page.click("#expired-other");
    await p.page.click("#home-expired .confirm .danger-fill");
    await h.waitScreen(p.page, "signin");
    assert.equal((await p.fake((f) => f.callsOf("veltoSignOut"))).length, 1);
    await p.close();
  });
});

test("the promo sheet", async () => {
  const p = await home();
  await p.page.evaluate(() => openPromo());
  assert.equal(await p.page.isDisabled("#promo-apply"), true);
  await p.page.fill("#promo-code", " ab c1 ");
  assert.equal(await p.page.inputValue("#promo-code"), "ABC1");
  await p.fake((f) => f.fail("veltoPromo", { error: "Промокод не найден" }, 1));
  await p.page.press("#promo-code", "Enter");
  await h.waitText(p.page, "promo-error", "Промокод не найден");
  assert.equal(await p.page.isDisabled("#promo-apply"), false);
  await p.page.click("#promo-apply");
  await h.until(p.page, () => document.getElementById("promo-sheet").hidden, null, "the sheet to close");
  assert.deepEqual(await p.fake((f) => f.callsOf("veltoPromo")), [["ABC1"], ["ABC1"]]);
  assert.equal(await h.text(p.page, "home-error"), "Промокод принят: +30 дней");
  assert.equal(await p.page.evaluate(() => document.getElementById("home-error").classList.contains("error")), false);
  assert.equal(await h.text(p.page, "days"), "150\u00a0дн.");

  await p.page.evaluate(() => openPromo());
  await p.page.press("#promo-code", "Escape");
  assert.equal(await h.isHidden(p.page, "promo-sheet"), true);
  await p.page.evaluate(() => openPromo());
  await p.page.mouse.click(5, 300);
  assert.equal(await h.isHidden(p.page, "promo-sheet"), true);
  await p.close();
});

test("the new-version strip", async (t) => {
  const cases = [
    [{ update_available: true, latest: "0.4.0", url: "https://example.com/v.exe" }, "Вышла новая версия 0.4.0", false, "https://example.com/v.exe"],
    [{ update_required: true, url: "javascript:alert(1)" }, "Эта версия больше не работает с сервером. Обновитесь.", true, "https://veltovpn.com/download/windows"],
  ];
  for (const [answer, shown, urgent, opened] of cases) {
    await t.test(shown, async () => {
      const p = await home((fake, a) => { fake.update = a; }, answer);
      await h.waitText(p.page, "update-text", shown);
      assert.equal(await p.page.evaluate(() => document.getElementById("update-bar").classList.contains("urgent")), urgent);
      await p.page.click("#update-bar");
      await h.until(p.page, () => window.__fake.opened.length === 1);
      assert.deepEqual(await p.fake((f) => f.opened), [opened]);
      await p.close();
    });
  }
});

test("the tray panel", async (t) => {
  await t.test("shows home and returns to the remembered screen with its stack", async () => {
    const p = await home(null, null, { viewport: { width: 360, height: 440 } });
    await p.page.evaluate(() => veltoSetMode("window"));
    await p.page.click("#open-settings");
    await p.page.click("#open-report");
    await h.waitScreen(p.page, "report");
    await p.page.evaluate(() => veltoSetMode("tray"));
    assert.equal(await h.visibleScreen(p.page), "home");
    assert.equal(await p.page.getAttribute("html", "data-mode"), "tray");
    assert.equal(await h.isHidden(p.page, "tray-panel"), false);
    assert.equal(await p.page.isVisible("#titlebar"), false);
    assert.equal(await p.page.isVisible("#hero"), false);
    assert.equal(await h.text(p.page, "tray-location"), "Не подключено · Германия");
    await p.page.click("#tray-toggle");
    await h.waitText(p.page, "tray-location", "Подключено · 0:00:0");
    assert.equal(await p.page.getAttribute("#tray-toggle", "aria-checked"), "true");
    await p.page.evaluate(() => veltoSetMode("window"));
    assert.equal(await h.visibleScreen(p.page), "report");
    assert.equal(await h.isHidden(p.page, "tray-panel"), true);
    await p.page.click("#screen-report .back");
    await h.waitScreen(p.page, "settings");
    await p.page.click("#open-language");
    await p.page.click("#screen-language .back");
    await p.page.click("#nav-home");
    await h.waitScreen(p.page, "home");
    await p.close();
  });

  await t.test("keeps the screen the user chose through the panel's gear", async () => {
    const p = await home();
    await p.page.click("#nav-devices");
    await p.page.evaluate(() => veltoSetMode("tray"));
    await p.page.click("#tray-settings");
    await h.waitScreen(p.page, "settings");
    assert.equal((await p.fake((f) => f.callsOf("veltoOpenWindow"))).length, 1);
    await p.page.evaluate(() => veltoSetMode("window"));
    assert.equal(await h.visibleScreen(p.page), "settings");
    await p.close();
  });

  await t.test("veltoToggle presses the button on home and opens the window elsewhere", async () => {
    const p = await home();
    await p.page.evaluate(() => veltoToggle());
    await h.waitText(p.page, "status-text", "Подключено");
    await p.page.click("#open-settings");
    await p.page.evaluate(() => veltoToggle());
    assert.equal((await p.fake((f) => f.callsOf("veltoOpenWindow"))).length, 1);
    assert.equal((await p.fake((f) => f.callsOf("veltoDisconnect"))).length, 0);
    await p.page.evaluate(() => veltoSetChrome("max"));
    assert.equal(await p.page.getAttribute("html", "data-chrome"), "max");
    await p.page.evaluate(() => veltoSetChrome("whatever"));
    assert.equal(await p.page.getAttribute("html", "data-chrome"), "normal");
    await p.close();
  });
});

test("accesses are asked for first when this computer has none", async () => {
  const p = await h.openPage(env, {
    setup: (fake) => {
      fake.config.needs_slot = true;
      fake.config.accesses = fake.accesses.filter((a) => !(a.device && a.device.this));
    },
  });
  await h.waitScreen(p.page, "devices");
  assert.equal(await h.text(p.page, "devices-title"), "Выберите доступ для этого компьютера");
  assert.deepEqual(await p.page.evaluate(() => state.stack), ["home"]);
  await p.close();
});

test("a connect call in flight: the poll keeps the card connecting, and a second press cancels instead of connecting twice", async () => {
  const p = await home();
  await p.page.evaluate(() => clearInterval(state.tick));
  await p.fake((f) => f.hold("veltoConnect"));
  await p.page.click("#drop");
  // the service has not started yet (waiting at the gate): polls still say "off"
  await p.page.evaluate(() => pollStatus());
  await p.page.evaluate(() => pollStatus());
  assert.equal(await h.text(p.page, "status-text"), "Подключаюсь…");
  assert.equal(await h.text(p.page, "hero-action"), "Отмена");
  await p.page.click("#hero-action");
  await h.until(p.page, () => window.__fake.callsOf("veltoDisconnect").length === 1, null, "the cancel");
  assert.equal((await p.fake((f) => f.callsOf("veltoConnect"))).length, 1);
  await p.fake((f) => f.release("veltoConnect"));
  await p.close();
});

test("a poll answer from before an action does not overwrite the action's answer", async () => {
  const p = await home();
  await p.page.evaluate(() => clearInterval(state.tick));
  await p.fake((f) => f.holdStale("veltoStatus"));
  const poll = p.page.evaluate(() => pollStatus());
  await h.until(p.page, () => window.__fake.heldCount("veltoStatus") === 1, null, "the poll on its way");
  await p.page.click("#drop");
  await h.waitText(p.page, "status-text", "Подключено");
  await p.fake((f) => f.release("veltoStatus"));
  await poll;
  assert.equal(await h.text(p.page, "status-text"), "Подключено", "the late 'off' is dropped");
  await p.close();
});

test("a service that does not answer gets one status request at a time", async () => {
  const p = await home(null, null, { clock: true });
  await p.fake((f) => f.fail("veltoStatus", "hang"));
  const before = await p.fake((f) => f.callsOf("veltoStatus").length);
  await p.page.clock.runFor(5000);
  assert.ok((await p.fake((f) => f.callsOf("veltoStatus").length)) - before <= 1);
  await p.close();
});

test("the flag and the action button are rebuilt only when they change", async () => {
  const p = await home();
  await p.page.evaluate(() => { window.__nodes = [document.querySelector("#hero-flag > *"), document.querySelector("#hero-action > *")]; });
  const calls = await p.fake((f) => f.callsOf("veltoStatus").length);
  await h.until(p.page, (n) => window.__fake.callsOf("veltoStatus").length >= n + 2, calls, "two more polls");
  assert.deepEqual(await p.page.evaluate(() => [document.querySelector("#hero-flag > *") === window.__nodes[0],
    document.querySelector("#hero-action > *") === window.__nodes[1]]), [true, true]);
  await p.page.click("#locations .loc:nth-child(3)");
  await h.waitText(p.page, "hero-place", "Нидерланды");
  assert.equal(await p.page.evaluate(() => document.querySelector("#hero-flag > *") === window.__nodes[0]), false);
  await p.close();
});

test("every failure shows where the user is looking", async (t) => {
  await t.test("a failed connection in the panel", async () => {
    const p = await home((fake) => fake.fail("veltoConnect", "tunnel"), null, { viewport: { width: 360, height: 440 } });
    await p.page.evaluate(() => veltoSetMode("tray"));
    await p.page.click("#tray-toggle");
    await h.waitText(p.page, "home-error", "Не получилось подключиться");
    assert.equal(await h.visible(p.page, "home-error"), true);
    assert.equal(await h.text(p.page, "say-alert"), await h.text(p.page, "home-error"), "read out to screen readers");
    await p.close();
  });

  await t.test("a failed trial in the no-subscription view", async () => {
    const p = await home((fake) => {
      fake.config.subscription = null;
      fake.config.trial_available = true;
      fake.fail("veltoTrial", { error: "Пробный период уже был" });
    });
    await p.page.click("#expired-action");
    await h.waitText(p.page, "expired-error", "Пробный период уже был");
    assert.equal(await h.visible(p.page, "expired-error"), true);
    await p.close();
  });

  await t.test("a failed trial on the settings card", async () => {
    const p = await home((fake) => {
      fake.config.subscription = null;
      fake.config.trial_available = true;
      fake.config.offline = true;
      fake.fail("veltoTrial", { error: "Пробный период уже был" });
    });
    await p.page.click("#open-settings");
    await p.page.click("#sub-action");
    await h.waitText(p.page, "sub-error", "Пробный период уже был");
    assert.equal(await h.visible(p.page, "sub-error"), true);
    await p.close();
  });

  await t.test("a failed reconnect after a mode change", async () => {
    const p = await home((fake) => { fake.status = { phase: "on", since: Math.floor(Date.now() / 1000) }; });
    await p.fake((f) => f.fail("veltoConnect", "tunnel"));
    await p.page.click("#open-settings");
    await p.page.click("#open-traffic");
    await p.page.click("#traffic-modes [data-mode=proxy]");
    await h.waitText(p.page, "traffic-error", "Не получилось подключиться");
    assert.equal(await h.visible(p.page, "traffic-error"), true);
    await p.close();
  });
});

test("without a subscription the menu stays on every page but home, also after the panel's gear", async () => {
  const p = await home((fake) => { fake.config.subscription = { kind: "paid", is_active: false }; });
  assert.equal(await h.visible(p.page, "nav"), false);
  await p.page.evaluate(() => veltoSetMode("tray"));
  await p.page.click("#tray-settings");
  await p.page.evaluate(() => veltoSetMode("window"));
  assert.equal(await h.visibleScreen(p.page), "settings");
  assert.equal(await h.visible(p.page, "nav"), true);
  assert.equal(await h.visible(p.page, "open-cabinet"), false, "the card's button is the one way to the cabinet");
  await p.page.click("#nav-home");
  await h.until(p.page, () => document.getElementById("nav").hidden, null, "the menu to give way on home");
  await p.close();
});

test("the promo confirmation on the settings card is cleared once read", async () => {
  const p = await home();
  await p.page.click("#open-settings");
  await p.page.click("#open-promo");
  await p.page.fill("#promo-code", "abc");
  await p.page.click("#promo-apply");
  await h.waitText(p.page, "promo-done", "Промокод принят");
  assert.equal(await h.visible(p.page, "promo-done"), true);
  await p.page.click("#nav-home");
  await p.page.click("#open-settings");
  assert.equal(await h.visible(p.page, "promo-done"), false);
  await p.close();
});
