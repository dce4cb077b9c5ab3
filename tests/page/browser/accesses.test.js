"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

let env;
before(async () => {
  env = await h.launch();
});
after(() => env.close());

async function accesses(setup) {
  const p = await h.openPage(env, { setup });
  await h.waitScreen(p.page, "home");
  await h.until(p.page, () => window.__fake.callsOf("veltoUpdate").length === 1, null, "home to finish opening");
  await p.page.click("#nav-devices");
  await h.waitScreen(p.page, "devices");
  await h.until(p.page, () => document.querySelectorAll("#devices-list .access").length > 0, null, "the list");
  return p;
}

function rows(page) {
  return page.$$eval("#devices-list .access", (nodes) => nodes.map((n) => [
    n.querySelector(".access-title").textContent,
    n.querySelector(".access-state").className.replace("access-state ", ""),
    n.querySelector(".access-state").textContent,
    Array.from(n.querySelectorAll(".access-main > .btn"), (b) => b.textContent).join(","),
  ]));
}

test("the order, the states and the one action of each row", async () => {
  const p = await accesses();
  assert.deepEqual(await rows(p.page), [
    ["Доступ 2", "st-this", "Этот компьютер· Surface", ""],
    ["Доступ 1", "st-online", "В сети· iPhone +2", "Отвязать"],
    ["Дача", "st-used", "Занят· Pixel 8", "Отвязать"],
    ["Доступ 4", "st-free", "Свободен", "Поделиться"],
  ]);
  assert.equal(await h.isHidden(p.page, "devices-lead"), true);
  assert.equal(await h.text(p.page, "devices-title"), "Доступы");
  await p.close();
});

test("share shows the link with a copy button", async () => {
  const p = await accesses();
  await p.page.click("text=Поделиться");
  await h.until(p.page, () => document.querySelector(".share-link"), null, "the share box");
  assert.equal(await p.page.textContent(".share-link"), "https://velto.example/join/s-free");
  await p.page.click(".share-box .btn");
  await h.until(p.page, () => document.querySelector(".share-box .btn").textContent === "Скопировано");
  assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), "https://velto.example/join/s-free");
  await p.fake((f) => f.fail("veltoShare", { error: "Слишком много ссылок" }));
  await p.page.click("text=Поделиться");
  await h.waitText(p.page, "devices-error", "Слишком много ссылок");
  await p.close();
});

test("rename inline and unbind after asking", async () => {
  const p = await accesses();
  await p.page.click("text=Дача");
  await p.page.click("text=Дача");
  assert.equal(await p.page.$$eval(".rename-box", (n) => n.length), 1);
  assert.equal(await p.page.inputValue(".rename-box input"), "Дача");
  await p.page.fill(".rename-box input", "  <i>Мама</i>  ");
  await p.page.press(".rename-box input", "Enter");
  await h.until(p.page, () => document.body.textContent.includes("<i>Мама</i>"), null, "the new name");
  assert.deepEqual(await p.fake((f) => f.callsOf("veltoLabel")), [["s-used", "<i>Мама</i>"]]);
  assert.equal(await p.page.$$eval("#devices-list i", (n) => n.length), 0);

  await p.page.click("#devices-list .access:nth-child(2) .access-main > .btn");
  assert.equal(await p.page.textContent("#devices-list .confirm p"),
    "Устройство на этом доступе отключится, а ссылка на него сменится. После этого доступом можно поделиться заново.");
  await p.page.click("#devices-list .confirm .danger-fill");
  await h.until(p.page, () => window.__fake.callsOf("veltoAccesses").length === 3, null, "the list to reload");
  assert.deepEqual(await p.fake((f) => f.callsOf("veltoUnbind")), [["s-online"]]);
  await h.until(p.page, () => document.querySelectorAll("#devices-list .st-free").length === 2, null, "the unbound access");
  await p.close();
});

test("a failed list shows the error and a retry button", async () => {
  const p = await h.openPage(env, { setup: (fake) => fake.fail("veltoAccesses", "network", 1) });
  await h.waitScreen(p.page, "home");
  await p.page.click("#nav-devices");
  await h.waitText(p.page, "devices-error", "Нет связи с сервером");
  assert.equal(await h.isHidden(p.page, "devices-retry"), false);
  await p.page.click("#devices-retry");
  await h.until(p.page, () => document.querySelectorAll("#devices-list .access").length === 4, null, "the list");
  assert.equal(await h.isHidden(p.page, "devices-retry"), true);
  await p.close();
});

test("choosing the access of this computer", async () => {
  const p = await h.openPage(env, {
    setup: (fake) => {
      fake.config.needs_slot = true;
      fake.config.accesses = fake.accesses.filter((a) => !(a.device && a.device.this));
    },
  });
  await h.waitScreen(p.page, "devices");
  await h.until(p.page, () => document.querySelectorAll("#devices-list .access").length === 3, null, "the list");
  assert.equal(await h.text(p.page, "devices-lead"), "Свободный подключится сразу, а с занятого отключится прежнее устройство.");
  assert.equal(await p.fake((f) => f.callsOf("veltoAccesses").length), 0, "the list comes from the configuration");
  const buttons = await p.page.$$eval("#devices-list .access-main > .btn", (n) => n.map((b) => [b.textContent, b.classList.contains("primary")]));
  assert.deepEqual(buttons, [["Подключить", false], ["Подключить", false], ["Подключить", true]]);
  await p.page.click("#devices-list .access:nth-child(1) .access-main > .btn");
  assert.equal(await p.page.textContent("#devices-list .confirm p"), "Устройство на этом доступе отключится, а этот компьютер займёт его место.");
  assert.equal(await p.fake((f) => f.callsOf("veltoTake").length), 0);
  await p.page.click("#devices-list .confirm .btn:not(.danger-fill)");
  await p.page.click("#devices-list .access:nth-child(3) .access-main > .btn");
  await h.waitScreen(p.page, "home");
  assert.deepEqual(await p.fake((f) => f.callsOf("veltoTake")), [["s-free"]]);
  await p.close();
});

test("the problem report", async () => {
  const p = await h.openPage(env);
  await h.waitScreen(p.page, "home");
  await p.page.click("#open-settings");
  await p.page.click("#open-report");
  await h.waitScreen(p.page, "report");
  await p.page.click("#report-copy");
  await h.waitText(p.page, "report-error", "Отчёт скопирован.");
  assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), await p.fake((f) => f.reportText));
  await p.page.fill("#report-text", "  Не подключается к Германии  ");
  await p.page.click("#report-copy");
  await h.until(p.page, () => window.__fake.callsOf("veltoReportText").length === 2);
  await h.until(p.page, async () => (await navigator.clipboard.readText()).endsWith("\nНе подключается к Германии"), null, "the copy with the description");
  await p.fake((f) => f.fail("veltoReport", "network", 1));
  await p.page.click("#report-send");
  await h.waitText(p.page, "report-error", "Нет связи с сервером");
  assert.equal(await p.page.inputValue("#report-text"), "  Не подключается к Германии  ");
  await p.page.click("#report-send");
  await h.waitText(p.page, "report-error", "Отправлено. Ответим на почту аккаунта.");
  assert.equal(await p.page.inputValue("#report-text"), "");
  assert.deepEqual(await p.fake((f) => f.callsOf("veltoReport")), [["Не подключается к Германии"], ["Не подключается к Германии"]]);
  await p.page.click("#screen-report .back");
  await h.waitScreen(p.page, "settings");
  await p.page.click("#open-report");
  assert.equal(await h.text(p.page, "report-error"), "");
  await p.close();
});
