// The page's pure functions, loaded straight from the shipped script.
"use strict";
const { test, describe, beforeEach } = require("node:test");
const assert = require("node:assert/strict");
const page = require("../../../ui/assets/app.js");

const ru = require("../../../ui/assets/i18n/ru.json");

beforeEach(() => {
  page.state.dict = {};
  page.state.language = "";
  page.state.regionNames = null;
});

describe("t and tf", () => {
  test("a missing or empty dictionary text gives the fallback", () => {
    page.state.dict = { back: "Back", cancel: "" };
    assert.equal(page.t("back", "Назад"), "Back");
    assert.equal(page.t("cancel", "Отмена"), "Отмена");
    assert.equal(page.t("retry", "Повторить"), "Повторить");
  });

  test("numbered placeholders", () => {
    const cases = [
      [["ms", "%1$d мс", 42], "42\u00a0мс"],
      [["auto_pick", "%1$s, %2$d мс", "Германия", 41], "Германия, 41\u00a0мс"],
      [["caption_auto", "Нажмите — подключим к лучшей: %1$s, %2$d мс", "Германия", 41], "Нажмите — подключим к лучшей: Германия, 41\u00a0мс"],
      [["x", "%2$s before %1$s", "a", "b"], "b before a"],
      [["x", "%1$s and %2$s", "only"], "only and "],
      [["x", "%1$s twice %1$s", "z"], "z twice z"],
      [["x", "100% sure, %1$s", "ok"], "100% sure, ok"],
    ];
    for (const [args, wanted] of cases) assert.equal(page.tf(...args), wanted, JSON.stringify(args));
  });

  test("the dictionary's wording is used when present", () => {
    page.state.dict = { ms: "%1$d ms" };
    assert.equal(page.tf("ms", "%1$d мс", 7), "7\u00a0ms");
  });
});

describe("human", () => {
  const connectFailed = "Не получилось подключиться к серверу. Попробуйте ещё раз, другую страну или «Авто».";
  const netError = "Нет связи с сервером Velto VPN. Проверьте интернет; если включён другой VPN (например, Happ), отключите его — и попробуйте ещё раз.";
  const cases = [
    ["ядро не запустилось: bind: address in use", connectFailed],
    ["Ни один транспорт не прошёл проверку", connectFailed],
    ["трафик через туннель не идёт", connectFailed],
    ["у ноды нет профилей", connectFailed],
    ["не нашли свободный порт", connectFailed],
    ['Get "https://api.example/x": dial tcp: lookup api.example: no such host', netError],
    ["read: unexpected eof", netError],
    ["Client.Timeout exceeded while awaiting headers", netError],
    ["wsarecv: An existing connection was forcibly closed", netError],
    ["tls: handshake failure", netError],
    ["connection refused", netError],
    ["Промокод не найден", "Промокод не найден"],
    ["Code not valid", "Code not valid"],
  ];
  test("tunnel failures and network failures become plain sentences, other texts pass", () => {
    for (const [message, wanted] of cases) assert.equal(page.human(new Error(message)), wanted, message);
  });

  test("takes plain values and uses the chosen language", () => {
    assert.equal(page.human("нет ответа"), "нет ответа");
    page.state.dict = { win_connect_failed: "Could not connect." };
    assert.equal(page.human(new Error("ядро упало")), "Could not connect.");
  });
});

describe("pickLanguage", () => {
  const known = ["ru", "az", "id", "ms", "da", "de", "en", "es", "es-419", "fil", "fr", "it", "sw", "nl", "no", "uz", "pl",
    "pt-pt", "pt", "ro", "fi", "sv", "vi", "tr", "cs", "el", "ky", "tg", "uk", "kk", "hy", "he", "ur", "ar", "fa", "ps", "hi",
    "bn", "ta", "th", "lo", "my", "am", "km", "ja", "zh-hans", "zh", "ko"];
  const cases = [
    ["ru-RU", "ru"], ["pt-BR", "pt"], ["pt-PT", "pt-pt"], ["es-MX", "es-419"], ["es-AR", "es-419"], ["es-ES", "es"],
    ["es", "es"], ["nb-NO", "no"], ["nn", "no"], ["zh-TW", "zh"], ["zh-HK", "zh"], ["zh-CN", "zh-hans"], ["zh-hans-cn", "zh"],
    ["en_GB", "en"], ["in", "id"], ["iw-IL", "he"], ["tl", "fil"], ["de", "de"], ["xx-YY", ""], ["", ""],
  ];
  test("Windows language codes map onto the dictionaries", () => {
    for (const [wanted, code] of cases) assert.equal(page.pickLanguage(wanted, known), code, wanted);
  });

  test("a variant whose target is not offered falls back to the base rule", () => {
    assert.equal(page.pickLanguage("es-MX", ["ru", "es"]), "es");
    assert.equal(page.pickLanguage("zh-TW", ["ru"]), "");
  });
});

describe("cleanSite", () => {
  const cases = [
    ["  HTTPS://WWW.YouTube.com/watch?v=1 ", "youtube.com"],
    ["http://t.me/velto", "t.me"],
    ["www.example.org", "example.org"],
    ["example.org/", "example.org"],
    ["x.com?utm=1", "x.com"],
    ["x.com:443", "x.com"],
    ["x.com#top", "x.com"],
    ["https://user:pw@Example.com:8443/a", "example.com"],
    ["example.com.", "example.com"],
    ["ftp://x.org", "x.org"],
    ["пример.рф", "xn--e1afmkfd.xn--p1ai"],
    ["sub-domain.example.co.uk", "sub-domain.example.co.uk"],
  ];
  const refused = ["https://", "   ", "ftp:", "a b", "localhost", "-x.com", "x-.com", "x..com", "<b>x</b>", "x_y.com", "example.com:abc"];
  test("keeps only the bare lower-case host name", () => {
    for (const [raw, wanted] of cases) assert.equal(page.cleanSite(raw), wanted, raw);
  });
  test("what is not a host name is refused", () => {
    for (const raw of refused) assert.equal(page.cleanSite(raw), "", raw);
  });
});

describe("accent colours", () => {
  // WCAG 2 contrast, computed here independently of the page
  const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const lum = (hex) => {
    const [r, g, b] = rgb(hex).map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
  const over = (hex, alpha, ground) => "#" + rgb(hex).map((v, i) => Math.round(v * alpha + rgb(ground)[i] * (1 - alpha)).toString(16).padStart(2, "0")).join("");
  const tintOf = (css) => {
    const [r, g, b, a] = css.match(/[\d.]+/g).map(Number);
    return { hex: "#" + [r, g, b].map((v) => v.toString(16).padStart(2, "0")).join(""), alpha: a };
  };

  test("white text on every accent fill and accent text on cards and tints reach 4.5:1 in both themes", () => {
    const grounds = { light: ["#f3f3f3", "#ffffff"], dark: ["#202020", "#2c2c2c"] };
    const faults = [];
    for (const accent of page.ACCENTS) {
      for (const theme of ["light", "dark"]) {
        const c = page.accentColors(accent, theme === "dark");
        if (ratio("#ffffff", c.fill) < 4.5) faults.push(`${accent.key} ${theme}: white on ${c.fill}`);
        const t = tintOf(c.tint);
        for (const ground of grounds[theme]) {
          const under = over(t.hex, t.alpha, ground);
          if (ratio(c.text, under) < 4.5) faults.push(`${accent.key} ${theme}: ${c.text} on the tint over ${ground}`);
        }
      }
    }
    assert.deepEqual(faults, []);
  });

  test("accents that read well already keep their colours", () => {
    const blue = page.ACCENTS.find((a) => a.key === "blue");
    assert.deepEqual(page.accentColors(blue, false), { fill: "#0f2fa0", text: "#0f2fa0", tint: "rgba(15, 47, 160, 0.09)" });
    assert.deepEqual(page.accentColors(blue, true), { fill: "#2c56d8", text: "#93adff", tint: "rgba(147, 173, 255, 0.14)" });
  });
});

describe("accesses", () => {
  const thisPc = { slot: "a", number: 3, usage: "online", device: { this: true, model: "Surface" } };
  const online = { slot: "b", number: 2, usage: "online", device: { this: false, model: "iPhone" }, devices: ["iPhone", "iPad", "Mac"] };
  const used = { slot: "c", number: 1, usage: "used", device: { model: "Pixel" } };
  const boundNoUsage = { slot: "d", number: 5, usage: "", device: { model: "Laptop" } };
  const free = { slot: "e", number: 0, usage: "free" };
  const freeNoNumber = { slot: "f", usage: "free" };

  test("state of a row: first matching condition wins", () => {
    const cases = [
      [thisPc, { cls: "st-this", word: "Этот компьютер", detail: "Surface" }],
      [online, { cls: "st-online", word: "В сети", detail: "iPhone +2" }],
      [used, { cls: "st-used", word: "Занят", detail: "Pixel" }],
      [boundNoUsage, { cls: "st-used", word: "Занят", detail: "Laptop" }],
      [free, { cls: "st-free", word: "Свободен", detail: "" }],
      [{ usage: "free", devices: ["old"] }, { cls: "st-free", word: "Свободен", detail: "" }],
      [{}, { cls: "st-free", word: "Свободен", detail: "" }],
      [{ usage: "online", devices: [42, "Mac"] }, { cls: "st-online", word: "В сети", detail: "Mac" }],
    ];
    for (const [record, wanted] of cases) assert.deepEqual(page.accessState(record), wanted, JSON.stringify(record));
  });

  test("order: this computer, taken by number, then free; a missing number counts as 99", () => {
    const sorted = page.sortAccesses([freeNoNumber, free, used, boundNoUsage, online, thisPc]);
    assert.deepEqual(sorted.map((a) => a.slot), ["a", "c", "b", "d", "e", "f"]);
  });

  test("sorting ignores garbage entries and non-lists", () => {
    assert.deepEqual(page.sortAccesses([null, "x", free]).map((a) => a.slot), ["e"]);
    assert.deepEqual(page.sortAccesses({ accesses: [] }), []);
  });

  test("title: the label, else the numbered word", () => {
    assert.equal(page.accessTitle({ label: "Дача", number: 2 }), "Дача");
    assert.equal(page.accessTitle({ label: "", number: 2 }), "Доступ 2");
    page.state.dict = { access_n: "Access %1$d" };
    assert.equal(page.accessTitle({ number: 4 }), "Access 4");
  });
});

test("elapsed time: hours unpadded, never negative", () => {
  const cases = [[0, "0:00:00"], [59.9, "0:00:59"], [61, "0:01:01"], [3600 * 27 + 62, "27:01:02"], [-5, "0:00:00"]];
  for (const [seconds, wanted] of cases) assert.equal(page.formatElapsed(seconds), wanted, String(seconds));
});

describe("flags", () => {
  test("drawn kinds carry their colours", () => {
    assert.match(page.flagMarkup("de").svg, /#000000.*#dd0000.*#ffce00/);
    assert.match(page.flagMarkup("FR").svg, /<rect x="0"/);
    assert.match(page.flagMarkup("se").svg, /y="10" width="26" height="6" fill="#fecc00".*x="8" width="6" height="26"/);
    for (const code of ["ch", "us", "sg", "jp", "tr", "gb"]) assert.ok(page.flagMarkup(code).svg, code);
  });

  test("codes without a drawing fall back to two capitals or two middle dots", () => {
    const cases = [["kz", { letters: "KZ" }], ["xyz", { letters: "XY" }], ["", { letters: "··" }], [null, { letters: "··" }],
      ["<img onerror=x>", { letters: "<I" }], ["toString", { letters: "TO" }], ["__proto__", { letters: "__" }]];
    for (const [code, wanted] of cases) assert.deepEqual(page.flagMarkup(code), wanted, String(code));
  });

  test("the wash uses the stripe colours, field–cross–field for crosses", () => {
    assert.equal(page.bandMarkup("tr"), "#e30a17");
    assert.equal(page.bandMarkup("dk"), "linear-gradient(180deg, #c8102e 0% 33.33%, #ffffff 33.33% 66.67%, #c8102e 66.67% 100%)");
    assert.equal(page.bandMarkup("kz"), "");
  });
});

describe("countryName and dateOf", () => {
  test("own table for languages the platform does not name regions in, platform names otherwise", () => {
    const cases = [
      ["uz", "de", "Germaniya"], ["uz", "KZ", "Qozogʻiston"], ["km", "us", "សហរដ្ឋអាមេរិក"], ["ps", "fi", "فنلنډ"],
      ["ru", "de", "Германия"], ["en", "nl", "Netherlands"], ["", "fi", "Финляндия"], ["de", "us", "Vereinigte Staaten"],
    ];
    for (const [language, code, wanted] of cases) {
      page.state.language = language;
      assert.equal(page.countryName(code), wanted, `${language}/${code}`);
    }
  });

  test("a code the platform cannot name comes back as it was", () => {
    page.state.language = "ru";
    assert.equal(page.countryName("<b>"), "<b>");
    assert.equal(page.countryName("123"), "123");
  });

  test("dates: nothing without a stamp, a long date in the language", () => {
    page.state.language = "ru";
    assert.equal(page.dateOf(0), "");
    assert.equal(page.dateOf(undefined), "");
    assert.equal(page.dateOf("1798761600"), "");
    assert.match(page.dateOf(1798761600), /^(31\u00a0декабря\u00a02026|1\u00a0января\u00a02027)\u00a0г\.$/, "a date is never broken");
  });
});

test("the Russian dictionary holds every key once, in alphabetical order, with the same placeholders as the page", () => {
  const keys = Object.keys(ru);
  assert.equal(keys.length, 167);
  assert.deepEqual(keys, keys.slice().sort());
  for (const [key, text] of Object.entries(ru)) assert.ok(typeof text === "string" && text !== "", key);
  assert.equal(ru.access_n, "Доступ %1$d");
  assert.equal(ru.caption_auto, "Нажмите — подключим к лучшей: %1$s, %2$d мс");
});

test("the language list: 48 ready languages with their own names, Russian first", () => {
  const list = require("../../../ui/assets/i18n/index.json");
  assert.equal(list.length, 48);
  assert.equal(new Set(list.map((l) => l.code)).size, 48);
  assert.deepEqual(list[0], { code: "ru", name: "Русский", ready: true });
  assert.ok(list.every((l) => l.ready === true && l.name));
  const names = Object.fromEntries(list.map((l) => [l.code, l.name]));
  assert.equal(names["es-419"], "Español (Latinoamérica)");
  assert.equal(names["pt-pt"], "Português");
  assert.equal(names.pt, "Português (Brasil)");
  assert.equal(names["zh-hans"], "简体中文");
  assert.equal(names.zh, "繁體中文");
});

test("every marked element of the markup carries its key's Russian text", () => {
  const html = require("node:fs").readFileSync(require.resolve("../../../ui/assets/index.html"), "utf8");
  const marked = [
    ...Array.from(html.matchAll(/data-t="([a-z0-9_]+)"[^>]*>([^<]*)</g), (m) => [m[1], m[2]]),
    ...Array.from(html.matchAll(/data-t-placeholder="([a-z0-9_]+)" placeholder="([^"]*)"/g), (m) => [m[1], m[2]]),
    ...Array.from(html.matchAll(/data-t-label="([a-z0-9_]+)" aria-label="([^"]*)"/g), (m) => [m[1], m[2]]),
  ];
  assert.ok(marked.length > 80);
  assert.equal(html.match(/data-t(-placeholder|-label|-title)?="/g).length, marked.length, "a marker in an unexpected form");
  for (const [key, text] of marked) assert.equal(text, ru[key], key);
});
