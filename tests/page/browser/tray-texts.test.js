// The notification icon's tip, menu and balloons are drawn by the program, but their
// words come from the page: after start and after every change of language it hands
// them over through veltoSetTexts. What the fake program received is compared with the
// real dictionaries of a sample of languages and scripts.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");

const I18N = path.join(__dirname, "..", "..", "..", "ui", "assets", "i18n");
const LANGUAGES = JSON.parse(fs.readFileSync(path.join(I18N, "index.json"), "utf8")).map((item) => item.code);

// member sent to the program → [dictionary key, lower-cased for the tip]
const TRAY_KEYS = {
  off: ["status_off", true],
  on: ["status_on", true],
  connecting: ["status_connecting", true],
  error: ["status_error", true],
  no_service: ["win_tray_no_service", false],
  connect: ["win_connect", false],
  disconnect: ["win_disconnect", false],
  open: ["win_open_program", false],
  exit: ["win_exit", false],
  toggle: ["win_toggle_tip", false],
  locations: ["win_locations", false],
  lost: ["win_tray_lost", false],
  lost_text: ["win_tray_lost_text", false],
  stopped: ["win_tray_stopped", false],
  stopped_text: ["win_tray_stopped_text", false],
  back: ["win_tray_back", false],
  hidden: ["win_tray_hidden", false],
  hidden_text: ["win_tray_hidden_text", false],
};

function trayTexts(code) {
  const dict = JSON.parse(fs.readFileSync(path.join(I18N, code + ".json"), "utf8"));
  const lang = code.split("-")[0];
  return Object.fromEntries(Object.entries(TRAY_KEYS).map(([member, [key, lower]]) => {
    assert.ok(dict[key], `${code}.json has a text for ${key}`);
    return [member, lower ? dict[key].toLocaleLowerCase(lang) : dict[key]];
  }));
}

const received = (p) => p.fake((f) => f.texts);
const pushes = (p) => p.fake((f) => f.callsOf("veltoSetTexts").length);

let env;
before(async () => {
  env = await h.launch();
});
after(() => env.close());

test("at start the tray gets the texts of the stored or the Windows language", async () => {
  const cases = [
    { prefs: "de", code: "de" },
    { system: "ar-EG", code: "ar" },
    { prefs: "ja", code: "ja" },
    { system: "km-KH", code: "km" },
    { system: "zh-CN", code: "zh-hans" },
  ];
  for (const { prefs, system, code } of cases) {
    const p = await h.openPage(env, {
      arg: { prefs: prefs || "", system: system || "ru-RU" },
      setup: (fake, arg) => {
        fake.prefs.lang = arg.prefs;
        fake.systemLang = arg.system;
      },
    });
    await h.waitScreen(p.page, "home");
    assert.deepEqual(await received(p), trayTexts(code), code);
    assert.equal(await pushes(p), 1, `${code}: sent once at start`);
    await p.close();
  }
});

test("every choice on the language page sends that language's tray texts again", async () => {
  const p = await h.openPage(env);
  await h.waitScreen(p.page, "home");
  assert.deepEqual(await received(p), trayTexts("ru"));
  assert.equal((await received(p)).off, "не подключено", "the state words are lower-cased");
  await p.page.click("#open-settings");
  await p.page.click("#open-language");
  let sent = await pushes(p);
  for (const code of ["de", "ar", "km", "ja", "zh-hans", "ru"]) {
    await p.page.click(`#languages .language:nth-child(${LANGUAGES.indexOf(code) + 1})`);
    await h.until(p.page, (n) => window.__fake.callsOf("veltoSetTexts").length > n, sent, `the texts of ${code}`);
    sent = await pushes(p);
    assert.deepEqual(await received(p), trayTexts(code), code);
  }
  await p.close();
});
