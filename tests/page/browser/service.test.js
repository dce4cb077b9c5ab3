"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

let env;
before(async () => {
  env = await h.launch();
});
after(() => env.close());

test("the service screen names the trouble", async (t) => {
  const cases = [
    ["missing", "Осталось одно действие", "Поставить службу"],
    ["stopped", "Служба Velto VPN остановлена", "Перезапустить службу"],
    ["stuck", "Служба работает, но окно её не слышит", "Перезапустить службу"],
  ];
  for (const [service, title, button] of cases) {
    await t.test(service, async () => {
      const p = await h.openPage(env, { setup: (fake, s) => { fake.service = s; }, arg: service });
      await h.waitScreen(p.page, "service");
      assert.equal(await h.text(p.page, "service-title"), title);
      assert.equal(await h.text(p.page, "install-service"), button);
      await p.close();
    });
  }
});

test("restarting the service: the button waits, then the start-up goes on to home", async () => {
  const p = await h.openPage(env, { setup: (fake) => { fake.service = "stuck"; fake.serviceBackAfter = 3; } });
  await h.waitScreen(p.page, "service");
  await p.page.click("#install-service");
  assert.equal(await h.text(p.page, "install-service"), "Перезапускаем…");
  assert.equal(await p.page.isDisabled("#install-service"), true);
  await h.waitScreen(p.page, "home");
  assert.equal(await p.fake((f) => f.callsOf("veltoRestartService").length), 1);
  assert.equal(await p.page.isDisabled("#install-service"), false);
  assert.equal(await h.text(p.page, "install-service"), "Перезапустить службу");
  const log = await p.fake((f) => f.log);
  assert.equal(log.filter((l) => l.startsWith("служба недоступна: ")).length, 1, "the reason is traced once");
  assert.equal(log.filter((l) => l === "экран: service").length, 1, "the poll does not re-show the screen");
  await p.close();
});

test("an installation that never answers gives up after 40 tries", async (t) => {
  const cases = [
    ["отказано в доступе", "служба не поднялась: отказано в доступе"],
    ["", "служба не ответила за полминуты. Откройте «Службы» Windows и посмотрите VeltoVPN"],
  ];
  for (const [reason, shown] of cases) {
    await t.test(shown, async () => {
      const p = await h.openPage(env, {
        setup: (fake, r) => { fake.service = "missing"; fake.serviceBackAfter = Infinity; fake.installReason = r; },
        arg: reason,
        clock: true,
      });
      await h.waitScreen(p.page, "service");
      await p.page.click("#install-service");
      assert.equal(await h.text(p.page, "install-service"), "Ставим службу…");
      await p.page.clock.runFor(39 * 750);
      assert.equal(await h.text(p.page, "service-error"), "");
      await p.page.clock.runFor(2 * 750);
      await h.waitText(p.page, "service-error", shown);
      assert.equal(await p.fake((f) => f.callsOf("veltoInstallLog").length), 1);
      assert.equal(await h.text(p.page, "install-service"), "Поставить службу");
      await p.close();
    });
  }
});

test("a service that comes back by itself takes the user on without a press", async () => {
  const p = await h.openPage(env, { setup: (fake) => { fake.service = "stopped"; } });
  await h.waitScreen(p.page, "service");
  await p.fake((f) => { f.service = "ok"; });
  await h.waitScreen(p.page, "home");
  await p.close();
});

test("the service going away while home is open shows the service screen", async () => {
  const p = await h.openPage(env);
  await h.waitScreen(p.page, "home");
  await p.fake((f) => { f.service = "missing"; });
  await h.waitScreen(p.page, "service");
  assert.equal(await h.text(p.page, "service-title"), "Осталось одно действие");
  await p.close();
});
