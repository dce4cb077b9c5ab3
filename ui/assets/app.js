"use strict";
// The page script of Velto VPN. Plain script, one event loop: every action of the
// program is reached through the bound functions velto…; everything that comes back
// from them (and everything the user types) goes into the page as text only.

// ---------------------------------------------------------------- constants

// The same keys, in the same order, as the service's default site list for "sites" mode.
const PRESET_SITES = ["youtube.com", "instagram.com", "t.me", "telegram.org", "x.com", "facebook.com", "whatsapp.com", "discord.com"];

const DOWNLOAD_PAGE = "https://veltovpn.com/download/windows";

const POLL_MS = 1000;
const SIGN_IN_WAIT_MS = 16 * 60 * 1000; // the e-mail link lives 15 minutes
const SIGN_IN_POLL_MS = 2000;
const SERVICE_TRIES = 40;
const SERVICE_TRY_MS = 750;
const PROMO_FOCUS_MS = 30;
const TRIAL_DAYS = 3;
const PAID_DAYS = 365;
const MISSING_NUMBER = 99;
// the least contrast of text against what it stands on (normal-size text)
const MIN_CONTRAST = 4.5;
// the darkest ground of the light theme, under cards and the update strip
const LIGHT_GROUND = "#f3f3f3";
// a site entry: host-name labels of letters, digits and inner hyphens, with at least one dot
const SITE_NAME = /^(?!-)[a-z0-9-]{1,63}(?<!-)(\.(?!-)[a-z0-9-]{1,63}(?<!-))+$/;

// Failure texts of the service's tunnel engine: shown as one plain sentence.
const CONNECT_FAILURES = ["трафик через", "не подключились", "ни один транспорт", "ядро", "у ноды нет",
  "нода не разобрана", "конфиг ядра", "свободный порт"];
// Network failures as the program's HTTP and pipe clients word them.
const NETWORK_FAILURES = ["dial tcp", "no such host", "lookup ", "i/o timeout", "timeout", "connection refused",
  "connection reset", "network is unreachable", "wsarecv", "wsasend", "EOF", "Client.Timeout", "tls: "];

const MENU_OF_SCREEN = {
  home: "home", devices: "devices", settings: "settings", traffic: "settings", sites: "settings",
  access: "settings", appearance: "settings", language: "settings", report: "settings",
};

const MODE_NAMES = {
  tunnel: ["win_mode_all", "Весь компьютер"],
  sites: ["win_mode_sites", "Выбранные сайты"],
  proxy: ["win_mode_proxy", "Только браузеры"],
};
const THEME_NAMES = {
  system: ["theme_system", "Системная"],
  light: ["theme_light", "Светлая"],
  dark: ["theme_dark", "Тёмная"],
};

const ACCENTS = [
  { key: "blue", light: "#0f2fa0", dark: "#2c56d8", soft: "#93adff", name: "accent_blue", fallback: "Синий" },
  { key: "velto", light: "#0b6e5f", dark: "#109e82", soft: "#6fe0c4", name: "accent_velto", fallback: "Бирюза" },
  { key: "sunset", light: "#b23c0b", dark: "#e4572e", soft: "#ffb088", name: "accent_sunset", fallback: "Закат" },
  { key: "rose", light: "#c2477e", dark: "#e06a9c", soft: "#ffb3d1", name: "accent_rose", fallback: "Роза" },
  { key: "lavender", light: "#6d4a9e", dark: "#8e6bc4", soft: "#d9c6f5", name: "accent_lavender", fallback: "Лаванда" },
  { key: "titan", light: "#4a5568", dark: "#6b7789", soft: "#c3cbd8", name: "accent_titan", fallback: "Титан" },
];

const RTL_LANGUAGES = ["ar", "he", "fa", "ur", "ps"];
const LANGUAGE_VARIANTS = {
  "zh-tw": "zh", "zh-hk": "zh", "zh-mo": "zh", "zh-hant": "zh",
  "zh-cn": "zh-hans", "zh-sg": "zh-hans", "zh-hans": "zh-hans",
  "pt-br": "pt", "pt-pt": "pt-pt", "es-es": "es", nb: "no", nn: "no", in: "id", iw: "he", tl: "fil",
};

// Country names for languages whose region names the platform does not know.
const COUNTRY_NAMES = {
  uz: { de: "Germaniya", nl: "Niderlandiya", us: "AQSH", sg: "Singapur", fi: "Finlandiya", kz: "Qozogʻiston" },
  ps: { de: "آلمان", nl: "هالنډ", us: "امریکا", sg: "سینګاپور", fi: "فنلنډ", kz: "قزاقستان" },
  lo: { de: "ເຢຍລະມັນ", nl: "ເນເທີແລນ", us: "ສະຫະລັດ", sg: "ສິງກະໂປ", fi: "ຟິນແລນ", kz: "ຄາຊັກສະຖານ" },
  my: { de: "ဂျာမနီ", nl: "နယ်သာလန်", us: "အမေရိကန်", sg: "စင်ကာပူ", fi: "ဖင်လန်", kz: "ကာဇက်စတန်" },
  km: { de: "អាល្លឺម៉ង់", nl: "ហូឡង់", us: "សហរដ្ឋអាមេរិក", sg: "សិង្ហបុរី", fi: "ហ្វាំងឡង់", kz: "កាហ្សាក់ស្ថាន" },
};

// Flags are drawn in a 26 × 26 box: Windows has no flag font.
const FLAG_ROWS = {
  de: ["#000000", "#dd0000", "#ffce00"], nl: ["#ae1c28", "#ffffff", "#21468b"], ru: ["#ffffff", "#0039a6", "#d52b1e"],
  ua: ["#0057b7", "#ffd700"], pl: ["#ffffff", "#dc143c"], id: ["#ce1126", "#ffffff"],
  at: ["#ed2939", "#ffffff", "#ed2939"], hu: ["#ce2939", "#ffffff", "#477050"], bg: ["#ffffff", "#00966e", "#d62612"],
  lt: ["#fdb913", "#006a44", "#c1272d"], ee: ["#0072ce", "#000000", "#ffffff"], am: ["#d90012", "#0033a0", "#f2a800"],
};
const FLAG_COLS = {
  fr: ["#002395", "#ffffff", "#ed2939"], it: ["#009246", "#ffffff", "#ce2b37"], ie: ["#169b62", "#ffffff", "#ff883e"],
  ro: ["#002b7f", "#fcd116", "#ce1126"], be: ["#000000", "#fae042", "#ed2939"],
};
const FLAG_CROSSES = {
  se: { field: "#006aa7", cross: "#fecc00" },
  dk: { field: "#c8102e", cross: "#ffffff" },
  no: { field: "#ba0c2f", cross: "#ffffff", inner: "#00205b" },
  fi: { field: "#ffffff", cross: "#002f6c" },
  is: { field: "#02529c", cross: "#ffffff", inner: "#dc1e35" },
};
const FLAG_CUSTOM = {
  ch: '<rect width="26" height="26" fill="#da291c"/><rect x="11" y="6" width="4" height="14" fill="#fff"/><rect x="6" y="11" width="14" height="4" fill="#fff"/>',
  us: '<rect width="26" height="26" fill="#fff"/>' +
    [0, 4, 8, 12, 16, 20, 24].map((y) => `<rect y="${y}" width="26" height="2" fill="#b22234"/>`).join("") +
    '<rect width="12" height="14" fill="#3c3b6e"/>' +
    [[3, 3], [7, 3], [5, 6], [3, 9], [7, 9], [5, 12]].map(([x, y]) => `<circle cx="${x}" cy="${y}" r="0.9" fill="#fff"/>`).join(""),
  sg: '<rect width="26" height="13" fill="#ef3340"/><rect y="13" width="26" height="13" fill="#fff"/>' +
    '<circle cx="7" cy="6.5" r="4" fill="#fff"/><circle cx="8.6" cy="6.5" r="3.6" fill="#ef3340"/>' +
    '<circle cx="11" cy="4.5" r="0.8" fill="#fff"/><circle cx="13" cy="6.5" r="0.8" fill="#fff"/><circle cx="11" cy="8.5" r="0.8" fill="#fff"/>',
  jp: '<rect width="26" height="26" fill="#fff"/><circle cx="13" cy="13" r="6.5" fill="#bc002d"/>',
  tr: '<rect width="26" height="26" fill="#e30a17"/><circle cx="10.5" cy="13" r="6" fill="#fff"/><circle cx="12" cy="13" r="4.8" fill="#e30a17"/>' +
    '<polygon points="17.6,10.6 18.2,12.4 20.1,12.4 18.6,13.5 19.1,15.3 17.6,14.2 16.1,15.3 16.6,13.5 15.1,12.4 17,12.4" fill="#fff"/>',
  gb: '<rect width="26" height="26" fill="#012169"/><path d="M0 0L26 26M26 0L0 26" stroke="#fff" stroke-width="5"/>' +
    '<path d="M0 0L26 26M26 0L0 26" stroke="#c8102e" stroke-width="1.8"/><rect x="9" width="8" height="26" fill="#fff"/>' +
    '<rect y="9" width="26" height="8" fill="#fff"/><rect x="10.8" width="4.4" height="26" fill="#c8102e"/><rect y="10.8" width="26" height="4.4" fill="#c8102e"/>',
};
const BAND_CUSTOM = {
  ch: ["#da291c"], us: ["#3c3b6e", "#ffffff", "#b22234"], sg: ["#ef3340", "#ffffff"],
  jp: ["#ffffff", "#bc002d", "#ffffff"], tr: ["#e30a17"], gb: ["#012169", "#ffffff", "#c8102e"],
};

const DROP_PATH = "M94 10C94 10 20 92 20 138a74 74 0 0 0 148 0C168 92 94 10 94 10Z";
const ICONS = {
  drop: `<svg class="icon" viewBox="0 0 188 222" aria-hidden="true"><path class="fill" d="${DROP_PATH}"/></svg>`,
  emblem: `<svg class="emblem-small" viewBox="0 0 188 222" aria-hidden="true"><path d="${DROP_PATH}"/></svg>`,
  pick: `<svg class="pick" viewBox="0 0 188 222" aria-hidden="true"><path d="${DROP_PATH}"/></svg>`,
  globe: '<svg class="globe" viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3c2.6 2.6 3.8 5.6 3.8 9s-1.2 6.4-3.8 9c-2.6-2.6-3.8-5.6-3.8-9S9.4 5.6 12 3Z"/></svg>',
  remove: '<svg class="icon" viewBox="0 0 16 16" aria-hidden="true"><path d="M4 4l8 8M12 4l-8 8"/></svg>',
  check: '<svg class="check" viewBox="0 0 16 16" aria-hidden="true"><path d="M3 8.5 6.5 12 13 4.5"/></svg>',
};

// ---------------------------------------------------------------- page state

const state = {
  prefs: null,
  config: null,
  status: { phase: "off" },
  email: "",
  tick: null,
  stack: [],
  unlocked: false,
  waiting: null,
  language: "",
  trayReturn: null,
  updateURL: "",
  dict: {},
  languages: null,
  regionNames: null,
  regionLang: "",
  lastServiceReason: "",
  serviceBusy: false,
  pollBooting: false,
  // one status request at a time; an action that stores a status moves the epoch on,
  // so a poll answer that was on its way meanwhile is dropped as older
  polling: false,
  statusEpoch: 0,
  // the veltoConnect call in flight, or none; while it runs the card shows at least "connecting"
  connecting: null,
  killChain: Promise.resolve(),
  killPending: 0,
  saveChain: Promise.resolve(),
  savesPending: 0,
  languageChoice: null,
  promoOpener: null,
  saidPhase: "",
  lockChecking: false,
  pinAction: "",
  pinConfirmed: "",
  flagPlace: null,
  actionKey: "",
  russianTexts: null,
};

// ---------------------------------------------------------------- small helpers

function isObj(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}
function str(value) {
  return typeof value === "string" ? value : "";
}
function num(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}
function list(value) {
  return Array.isArray(value) ? value : [];
}
function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
function el(id) {
  return document.getElementById(id);
}
function make(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}
// Only the fixed drawings of this file go through here, never outside data.
function drawing(svgText) {
  const holder = document.createElement("span");
  holder.innerHTML = svgText;
  return holder.firstElementChild;
}
function pageLang() {
  return document.documentElement.getAttribute("lang") || "ru";
}
// Numbers stay on one line with the word that follows them ("42 мс", "2027 г.").
function keepTogether(text) {
  return String(text).replace(/(\d) (?=\S)/g, "$1\u00a0");
}
// A hidden element, or one inside a hidden screen, cannot hold the focus.
function onScreen(node) {
  return Boolean(node) && node.isConnected && node.getClientRects().length > 0;
}

// ---------------------------------------------------------------- texts

function t(key, fallback) {
  const text = state.dict[key];
  return typeof text === "string" && text !== "" ? text : fallback;
}

function tf(key, fallback, ...values) {
  return keepTogether(t(key, fallback).replace(/%(\d)\$[sd]/g, (whole, n) => {
    const value = values[Number(n) - 1];
    return value === undefined || value === null ? "" : String(value);
  }));
}

function pickLanguage(wanted, known) {
  const code = String(wanted || "").toLowerCase().replace("_", "-");
  if (!code) return "";
  if (known.includes(code)) return code;
  const variant = LANGUAGE_VARIANTS[code];
  if (variant && known.includes(variant)) return variant;
  const base = code.split("-")[0];
  if (base === "es") return known.includes("es-419") ? "es-419" : (known.includes("es") ? "es" : "");
  const baseVariant = LANGUAGE_VARIANTS[base];
  if (baseVariant && known.includes(baseVariant)) return baseVariant;
  if (known.includes(base)) return base;
  return "";
}

async function loadLanguages() {
  try {
    const answer = await fetch("i18n/index.json");
    if (!answer.ok) throw new Error(String(answer.status));
    const languages = list(await answer.json())
      .filter((item) => isObj(item) && str(item.code) !== "")
      .map((item) => ({ code: item.code, name: str(item.name) || item.code, ready: item.ready === true }));
    if (languages.length === 0) throw new Error("empty");
    state.languages = languages;
  } catch (e) {
    state.languages = [{ code: "ru", name: "Русский", ready: true }];
  }
}

async function loadDict(wanted) {
  return useDict(await fetchDict(wanted));
}

async function fetchDict(wanted) {
  const code = pickLanguage(wanted, state.languages.map((item) => item.code)) || "ru";
  let dict = {};
  try {
    const answer = await fetch("i18n/" + code + ".json");
    if (answer.ok) {
      const parsed = await answer.json();
      if (isObj(parsed)) dict = parsed;
    }
  } catch (e) {
    dict = {};
  }
  return { code, dict };
}

function useDict({ code, dict }) {
  state.dict = dict;
  const base = code.split("-")[0];
  document.documentElement.setAttribute("lang", base);
  document.documentElement.setAttribute("dir", RTL_LANGUAGES.includes(base) ? "rtl" : "ltr");
  return code;
}

const TEXT_MARKERS = [
  ["data-t", (node) => node.textContent, (node, text) => { node.textContent = text; }],
  ["data-t-placeholder", (node) => node.getAttribute("placeholder") || "", (node, text) => node.setAttribute("placeholder", text)],
  ["data-t-title", (node) => node.getAttribute("title") || "", (node, text) => node.setAttribute("title", text)],
  ["data-t-label", (node) => node.getAttribute("aria-label") || "", (node, text) => node.setAttribute("aria-label", text)],
];

// A key that the dictionary lacks shows the Russian text of the markup, also after
// another language had replaced it.
function applyTexts() {
  if (!state.russianTexts) {
    state.russianTexts = new Map(TEXT_MARKERS.map(([attr, read]) =>
      [attr, new Map(Array.from(document.querySelectorAll("[" + attr + "]"), (node) => [node, read(node)]))]));
  }
  for (const [attr, , write] of TEXT_MARKERS) {
    const russian = state.russianTexts.get(attr);
    for (const node of document.querySelectorAll("[" + attr + "]")) {
      const text = state.dict[node.getAttribute(attr)];
      if (typeof text === "string" && text !== "") write(node, text);
      else if (russian.has(node)) write(node, russian.get(node));
    }
  }
}

function pushTexts() {
  if (typeof window.veltoSetTexts !== "function") return;
  const lang = pageLang();
  const lower = (text) => text.toLocaleLowerCase(lang);
  const texts = {
    off: lower(t("status_off", "не подключено")),
    on: lower(t("status_on", "подключено")),
    connecting: lower(t("status_connecting", "подключаюсь…")),
    error: lower(t("status_error", "не удалось подключиться")),
    no_service: t("win_tray_no_service", "служба не отвечает"),
    connect: t("win_connect", "Подключить"),
    disconnect: t("win_disconnect", "Отключить"),
    open: t("win_open_program", "Открыть программу"),
    exit: t("win_exit", "Выход"),
    toggle: t("win_toggle_tip", "Подключить или отключить"),
    locations: t("win_locations", "Локации"),
    lost: t("win_tray_lost", "Связь оборвалась"),
    lost_text: t("win_tray_lost_text", "Поднимаю туннель заново."),
    stopped: t("win_tray_stopped", "Служба остановлена"),
    stopped_text: t("win_tray_stopped_text", "Защита снята, интернет идёт напрямую."),
    back: t("win_tray_back", "Снова на связи"),
    hidden: t("win_tray_hidden", "Velto VPN свернулась в значок"),
    hidden_text: t("win_tray_hidden_text", "Соединение работает. Выход — правой кнопкой по значку."),
  };
  call("veltoSetTexts", JSON.stringify(texts)).catch(() => {});
}

function regionNamesFor(lang) {
  if (state.regionNames && state.regionLang === lang) return state.regionNames;
  let names;
  try {
    const own = Intl.DisplayNames.supportedLocalesOf([lang]).length > 0;
    names = new Intl.DisplayNames([own ? lang : "en"], { type: "region" });
  } catch (e) {
    names = new Intl.DisplayNames(["en"], { type: "region" });
  }
  state.regionNames = names;
  state.regionLang = lang;
  return names;
}

function countryName(code) {
  const text = String(code || "");
  const lang = state.language || "ru";
  const own = COUNTRY_NAMES[lang.split("-")[0]];
  if (own && own[text.toLowerCase()]) return own[text.toLowerCase()];
  try {
    return regionNamesFor(lang).of(text.toUpperCase()) || text;
  } catch (e) {
    return text;
  }
}

function dateOf(seconds) {
  if (num(seconds) === null || seconds === 0) return "";
  try {
    const lang = state.language || "ru";
    const date = new Date(seconds * 1000);
    if (Intl.DateTimeFormat.supportedLocalesOf([lang]).length === 0) {
      const two = (n) => String(n).padStart(2, "0");
      return two(date.getDate()) + "." + two(date.getMonth() + 1) + "." + date.getFullYear();
    }
    // a date is never broken over two lines
    return new Intl.DateTimeFormat(lang, { day: "numeric", month: "long", year: "numeric" }).format(date).replace(/\s/g, "\u00a0");
  } catch (e) {
    return "";
  }
}

// ---------------------------------------------------------------- errors and trace

class SessionChanged extends Error {
  constructor() {
    super("Session changed");
    this.sessionChanged = true;
  }
}

function messageOf(err) {
  return isObj(err) && "message" in err ? String(err.message) : String(err);
}

function human(err) {
  const message = messageOf(err);
  const lower = message.toLowerCase();
  if (CONNECT_FAILURES.some((p) => lower.includes(p.toLowerCase()))) {
    return t("win_connect_failed", "Не получилось подключиться к серверу. Попробуйте ещё раз, другую страну или «Авто».");
  }
  if (NETWORK_FAILURES.some((p) => lower.includes(p.toLowerCase()))) {
    return t("net_error", "Нет связи с сервером Velto VPN. Проверьте интернет; если включён другой VPN (например, Happ), отключите его — и попробуйте ещё раз.");
  }
  return message;
}

function error(id, err) {
  showError(el(id), err);
}

function showError(hint, err) {
  if (!hint || (err && err.sessionChanged)) return;
  const has = err !== undefined && err !== null && err !== "";
  const text = has ? human(err) : "";
  // a screen reader hears a new error once, not the same one at every poll
  if (has && hint.textContent !== text) announce("say-alert", text);
  hint.textContent = text;
  hint.classList.toggle("error", has);
}

// A plain (not red) line in a hint element: confirmations from the backend.
function note(id, text) {
  const hint = el(id);
  hint.textContent = text;
  hint.classList.remove("error");
  announce("say", text);
}

// Live regions that screen readers read out; a fresh text node is announced even
// when the words repeat.
function announce(id, text) {
  el(id).replaceChildren(document.createTextNode(text));
}

function trace(text) {
  if (typeof window.veltoLog !== "function") return;
  try {
    Promise.resolve(window.veltoLog(String(text))).catch(() => {});
  } catch (e) {
    // the log is best effort
  }
}

// ---------------------------------------------------------------- calling the program

async function call(name, ...args) {
  const binding = window[name];
  if (typeof binding !== "function") throw new Error("нет связи с программой: " + name);
  const text = await binding(...args);
  let answer;
  try {
    answer = JSON.parse(text);
  } catch (e) {
    answer = null;
  }
  if (!isObj(answer)) throw new Error("непонятный ответ программы: " + name);
  if (answer.cancelled === true) throw new SessionChanged();
  if (answer.signedOut === true) dropToSignIn();
  if ("error" in answer && answer.error !== null) throw new Error(String(answer.error));
  return answer.data;
}

function dropToSignIn() {
  state.config = null;
  state.waiting = null;
  closePromo();
  show("signin");
}

// A configuration is always an object; anything else is a broken answer.
function asConfig(data) {
  if (!isObj(data)) throw new Error("непонятный ответ программы");
  return data;
}

// ---------------------------------------------------------------- screens

function visibleScreen() {
  const screen = document.querySelector(".screen:not([hidden])");
  return screen ? screen.id.slice("screen-".length) : "";
}

function inShell(name) {
  const screen = el("screen-" + name);
  return Boolean(screen) && el("shell").contains(screen);
}

function show(name) {
  const target = el("screen-" + name);
  for (const screen of document.querySelectorAll(".screen")) screen.hidden = screen !== target;
  el("shell").hidden = !inShell(name);
  const menu = MENU_OF_SCREEN[name];
  for (const item of document.querySelectorAll(".nav-item")) {
    item.classList.toggle("selected", item.dataset.nav === menu);
    if (item.dataset.nav === menu) item.setAttribute("aria-current", "page");
    else item.removeAttribute("aria-current");
  }
  syncNav();
  keepFocus(target);
  trace("экран: " + name);
}

// The no-subscription view stands in for the menu on home only; every other page
// keeps the menu, so there is always a way back.
function syncNav() {
  el("nav").hidden = visibleScreen() === "home" && !el("home-expired").hidden;
}

// Focus left on a control of a screen that went away moves to the new screen, so a
// keyboard or screen-reader user goes on from there rather than from the page's top.
function keepFocus(screen) {
  const focused = document.activeElement;
  if (!screen || (focused && focused !== document.body && onScreen(focused))) return;
  screen.focus({ preventScroll: true });
}

function go(name) {
  state.stack = [];
  show(name);
}

function openScreen(name) {
  state.stack.push(visibleScreen());
  show(name);
}

function back() {
  show(state.stack.pop() || "home");
}

// ---------------------------------------------------------------- start-up and poll

async function boot() {
  const prefs = await call("veltoPrefs");
  state.prefs = isObj(prefs) ? prefs : {};
  trace("интерфейс поднялся, режим " + (str(state.prefs.mode) || "tunnel") + ", код при запуске: " + (state.prefs.hasPin === true ? "есть" : "нет"));
  if (!state.languages) await loadLanguages();
  if (!state.language) {
    let wanted = str(state.prefs.lang);
    if (!wanted) {
      try {
        const system = await call("veltoSystemLang");
        wanted = isObj(system) ? str(system.lang) : "";
      } catch (e) {
        wanted = "";
      }
    }
    state.language = await loadDict(wanted);
    pushTexts();
  }
  applyTexts();
  applyPrefs();
  buildAccents();
  buildLanguages();
  renderSites();

  if (state.prefs.hasPin === true && !state.unlocked) {
    show("lock");
    el("lock-code").focus();
    return;
  }
  const status = await call("veltoStatus");
  if (isObj(status) && status.serviceMissing === true) {
    renderService(status);
    show("service");
    startPoll();
    return;
  }
  state.status = isObj(status) ? status : { phase: "off" };
  const account = await call("veltoAccount");
  const signedIn = isObj(account) && account.signedIn === true;
  trace("вход: " + (signedIn ? "есть" : "нет"));
  state.email = isObj(account) ? str(account.email) : "";
  if (!signedIn) {
    show("signin");
    veltoLinkArrived();
    return;
  }
  await openHome();
}

async function openHome() {
  // signed in: whichever sign-in wait still runs has nothing left to wait for
  state.waiting = null;
  go("home");
  try {
    const account = await call("veltoAccount");
    if (isObj(account)) state.email = str(account.email);
  } catch (e) {
    // the e-mail line keeps its last value
  }
  renderSettingsValues();
  try {
    state.config = asConfig(await call("veltoConfig"));
    error("home-error", null);
  } catch (e) {
    error("home-error", e);
  }
  if (state.config) renderLocations();
  renderStatus();
  checkUpdate();
  startPoll();
  if (state.config && state.config.needs_slot === true && visibleScreen() === "home") {
    openScreen("devices");
    renderDevices();
  }
}

function startPoll() {
  if (state.tick === null) state.tick = setInterval(pollStatus, POLL_MS);
}

// A status that an action (connect, disconnect, kill switch) answered with.
function setStatus(status) {
  state.status = status;
  state.statusEpoch += 1;
}

async function pollStatus() {
  // a service that does not answer gets one request at a time, not one a second
  if (state.polling) return;
  state.polling = true;
  const epoch = state.statusEpoch;
  let status;
  try {
    status = await call("veltoStatus");
  } catch (e) {
    error("home-error", e);
    return;
  } finally {
    state.polling = false;
  }
  if (epoch !== state.statusEpoch) return;
  if (isObj(status) && status.serviceMissing === true) {
    renderService(status);
    if (visibleScreen() !== "service") show("service");
    return;
  }
  state.status = isObj(status) ? status : { phase: "off" };
  showKillSwitch();
  renderStatus();
  if (visibleScreen() === "service" && !state.pollBooting && !state.serviceBusy) {
    state.pollBooting = true;
    try {
      await boot();
    } catch (e) {
      error("service-error", e);
    } finally {
      state.pollBooting = false;
    }
  }
}

// ---------------------------------------------------------------- functions the program calls

function veltoSetMode(mode) {
  const tray = mode === "tray";
  const current = visibleScreen();
  if (tray && current && current !== "home" && inShell(current)) {
    state.trayReturn = { screen: current, stack: state.stack.slice() };
    show("home");
  } else if (!tray && state.trayReturn) {
    if (visibleScreen() === "home") {
      show(state.trayReturn.screen);
      state.stack = state.trayReturn.stack;
    }
    state.trayReturn = null;
  }
  document.documentElement.dataset.mode = tray ? "tray" : "window";
  el("tray-panel").hidden = !tray;
  el("tray-foot").hidden = !tray;
  renderTrayRow();
  renderStatus();
}

function veltoSetChrome(chrome) {
  document.documentElement.dataset.chrome = chrome === "max" ? "max" : "normal";
}

function veltoToggle() {
  if (visibleScreen() === "home") return pressDrop();
  return call("veltoOpenWindow").catch(() => {});
}

async function veltoLinkArrived() {
  // a locked page opens nothing; the link waits in the program until the code is entered
  if (state.prefs && state.prefs.hasPin === true && !state.unlocked) return;
  let link;
  try {
    const answer = await call("veltoTakeLink");
    link = isObj(answer) ? str(answer.link) : "";
  } catch (e) {
    return;
  }
  if (!link) return;
  try {
    const account = await call("veltoAccount");
    if (isObj(account) && account.signedIn === true) return;
    state.config = asConfig(await call("veltoJoinInvite", link));
    await openHome();
  } catch (e) {
    if (e.sessionChanged) return;
    el("invite").value = link;
    el("invite-join").disabled = false;
    show("invite");
    error("invite-error", e);
  }
}

// ---------------------------------------------------------------- service screen

function renderService(status) {
  const stopped = status.serviceInstalled === true && status.serviceRunning !== true;
  const unreachable = status.serviceRunning === true;
  el("service-title").textContent = stopped ? t("win_service_stopped_title", "Служба Velto VPN остановлена")
    : unreachable ? t("win_service_stuck_title", "Служба работает, но окно её не слышит")
      : t("win_service_title", "Осталось одно действие");
  el("service-lead").textContent = stopped ? t("win_service_stopped_lead", "Запускаем её снова — обычно это несколько секунд.")
    : unreachable ? t("win_service_stuck_lead", "Соединением управляет служба Windows. Она запущена, но разговор с ней не получается. Чаще всего это бывает после обновления программы: перезапустите службу — права администратора для этого не нужны.")
      : t("win_service_lead", "Соединением управляет служба Windows — без неё туннель поднять нельзя. Windows спросит разрешение один раз, при установке.");
  if (!state.serviceBusy) {
    const button = el("install-service");
    const restart = stopped || unreachable;
    button.dataset.mode = restart ? "restart" : "install";
    button.textContent = restart ? t("win_service_restart", "Перезапустить службу") : t("win_service_install", "Поставить службу");
  }
  const reason = str(status.reason);
  if (reason !== state.lastServiceReason) {
    state.lastServiceReason = reason;
    trace("служба недоступна: " + reason);
  }
}

async function serviceAction() {
  const button = el("install-service");
  const restart = button.dataset.mode === "restart";
  const label = button.textContent;
  state.serviceBusy = true;
  button.disabled = true;
  button.textContent = restart ? t("win_service_restarting", "Перезапускаем…") : t("win_service_installing", "Ставим службу…");
  error("service-error", null);
  try {
    await call(restart ? "veltoRestartService" : "veltoInstallService");
    for (let attempt = 0; attempt < SERVICE_TRIES; attempt++) {
      await sleep(SERVICE_TRY_MS);
      let status;
      try {
        status = await call("veltoStatus");
      } catch (e) {
        continue;
      }
      if (isObj(status) && status.serviceMissing !== true) {
        await boot();
        return;
      }
    }
    let reason = "";
    try {
      const log = await call("veltoInstallLog");
      reason = isObj(log) ? str(log.reason) : "";
    } catch (e) {
      reason = "";
    }
    throw new Error(reason ? t("win_service_failed", "служба не поднялась: ") + reason
      : t("win_service_silent", "служба не ответила за полминуты. Откройте «Службы» Windows и посмотрите VeltoVPN"));
  } catch (e) {
    error("service-error", e);
  } finally {
    state.serviceBusy = false;
    button.disabled = false;
    button.textContent = label;
  }
}

// ---------------------------------------------------------------- sign-in

function emailReady() {
  el("get-link").disabled = !el("email").value.includes("@");
}

async function requestLink() {
  const email = el("email").value.trim();
  el("get-link").disabled = true;
  try {
    const answer = await call("veltoRequestLink", email);
    const poll = isObj(answer) ? str(answer.poll) : "";
    error("signin-error", null);
    el("wait-text").textContent = tf("link_sent", "Отправили письмо на %1$s. Нажмите в нём ссылку — приложение войдёт само.", email);
    waitForSignIn(() => call("veltoPollLink", poll, email));
  } catch (e) {
    error("signin-error", e);
  } finally {
    emailReady();
  }
}

async function telegramSignIn() {
  const button = el("tg-sign-in");
  button.disabled = true;
  try {
    const answer = await call("veltoTgStart");
    const poll = isObj(answer) ? str(answer.poll) : "";
    openLink(isObj(answer) ? str(answer.url) : "");
    el("wait-text").textContent = t("tg_wait_app", "Подтвердите вход в боте Velto VPN — приложение войдёт само.");
    waitForSignIn(() => call("veltoTgPoll", poll));
  } catch (e) {
    error("signin-error", e);
  } finally {
    button.disabled = false;
  }
}

async function waitForSignIn(ask) {
  const token = {};
  state.waiting = token;
  error("wait-error", null);
  show("wait");
  const deadline = Date.now() + SIGN_IN_WAIT_MS;
  while (Date.now() < deadline && state.waiting === token) {
    await sleep(SIGN_IN_POLL_MS);
    if (state.waiting !== token) return;
    let answer;
    try {
      answer = await ask();
    } catch (e) {
      continue;
    }
    if (state.waiting !== token) return;
    const result = isObj(answer) ? str(answer.state) : "";
    if (result === "ok") {
      state.waiting = null;
      trace("вход подтверждён");
      await openHome();
      return;
    }
    if (result !== "wait") break;
  }
  if (state.waiting !== token) return;
  state.waiting = null;
  show("signin");
  error("signin-error", t("sign_in_expired", "Время на вход вышло. Нажмите кнопку ещё раз."));
}

function inviteReady() {
  el("invite-join").disabled = el("invite").value.trim().length < 10;
}

async function joinInvite() {
  const button = el("invite-join");
  button.disabled = true;
  try {
    state.config = asConfig(await call("veltoJoinInvite", el("invite").value.trim()));
    error("invite-error", null);
    await openHome();
  } catch (e) {
    error("invite-error", e);
  } finally {
    inviteReady();
  }
}

// Only https addresses are handed to the browser.
function openLink(url) {
  if (!/^https:\/\//i.test(url)) return Promise.resolve();
  return call("veltoOpen", url).catch(() => {});
}

// ---------------------------------------------------------------- code boxes and the start-up code

function wireBoxes(input, boxes, length, onChange) {
  const cells = Array.from(boxes.querySelectorAll(".box"));
  const paint = () => {
    const typed = input.value.length;
    cells.forEach((cell, i) => {
      cell.classList.toggle("filled", i < typed);
      cell.classList.toggle("active", i === Math.min(typed, length - 1));
    });
  };
  input.addEventListener("input", () => {
    input.value = input.value.replace(/\D/g, "").slice(0, length);
    paint();
    onChange(input.value);
  });
  input.addEventListener("focus", paint);
  boxes.addEventListener("click", () => input.focus());
  paint();
}

function clearField(input) {
  input.value = "";
  input.dispatchEvent(new Event("input"));
}

function wrongCode(answer) {
  const wait = isObj(answer) ? num(answer.wait) : null;
  return wait ? tf("win_pin_wait", "Слишком много попыток. Подождите %1$d с.", wait) : t("win_lock_wrong", "Код не подошёл");
}

async function openLock() {
  const input = el("lock-code");
  if (state.lockChecking || input.value.length < 4) return;
  state.lockChecking = true;
  try {
    const answer = await call("veltoCheckPin", input.value);
    if (!isObj(answer) || answer.ok !== true) {
      trace("код при запуске не подошёл");
      error("lock-error", wrongCode(answer));
      clearField(input);
      return;
    }
    error("lock-error", null);
    state.unlocked = true;
    await boot();
  } catch (e) {
    error("lock-error", e);
  } finally {
    state.lockChecking = false;
  }
}

function openAccess() {
  state.pinAction = "";
  state.pinConfirmed = "";
  el("pin-on").checked = state.prefs && state.prefs.hasPin === true;
  el("pin-verify").hidden = true;
  el("pin-setup").hidden = true;
  openScreen("access");
}

function askCurrentCode(action) {
  state.pinAction = action;
  el("pin-verify").hidden = false;
  el("pin-setup").hidden = true;
  error("pin-old-error", null);
  clearField(el("pin-old"));
  el("pin-old").focus();
}

function askNewCode() {
  el("pin-setup").hidden = false;
  error("pin-error", null);
  clearField(el("pin-code"));
  el("pin-code").focus();
}

function pinSwitched() {
  const hasPin = state.prefs && state.prefs.hasPin === true;
  if (!el("pin-on").checked) {
    if (hasPin) {
      el("pin-on").checked = true;
      askCurrentCode("off");
    } else {
      el("pin-setup").hidden = true;
    }
    return;
  }
  el("pin-verify").hidden = true;
  state.pinConfirmed = "";
  askNewCode();
}

async function reloadPrefs() {
  const prefs = await call("veltoPrefs");
  if (isObj(prefs)) state.prefs = prefs;
  applyPrefs();
}

async function currentCodeTyped(code) {
  if (code.length < 4) return;
  try {
    const answer = await call("veltoCheckPin", code);
    if (!isObj(answer) || answer.ok !== true) {
      trace("код при запуске: прежний код не подошёл");
      error("pin-old-error", wrongCode(answer));
      clearField(el("pin-old"));
      return;
    }
    el("pin-verify").hidden = true;
    if (state.pinAction === "off") {
      await call("veltoSetPin", "", code);
      state.pinAction = "";
      await reloadPrefs();
    } else if (state.pinAction === "change") {
      state.pinConfirmed = code;
      askNewCode();
    }
  } catch (e) {
    error("pin-old-error", e);
  }
}

async function newCodeTyped(code) {
  if (code.length < 4) return;
  try {
    const answer = await call("veltoSetPin", code, state.pinConfirmed);
    if (!isObj(answer) || answer.ok !== true) {
      error("pin-error", t("win_lock_wrong", "Код не подошёл"));
      return;
    }
    state.pinAction = "";
    state.pinConfirmed = "";
    await reloadPrefs();
    el("pin-setup").hidden = true;
    error("pin-error", null);
  } catch (e) {
    error("pin-error", e);
  }
}

// ---------------------------------------------------------------- flags

function flagSvg(inner) {
  return '<svg class="flag" viewBox="0 0 26 26" aria-hidden="true">' + inner + "</svg>";
}

function stripes(colors, vertical) {
  const size = 26 / colors.length;
  return colors.map((color, i) => vertical
    ? `<rect x="${i * size}" width="${size + 0.01}" height="26" fill="${color}"/>`
    : `<rect y="${i * size}" width="26" height="${size + 0.01}" fill="${color}"/>`).join("");
}

// A drawing for a known code, or the letters to write in the circle for any other.
function flagMarkup(code) {
  const key = String(code || "").toLowerCase();
  if (Object.hasOwn(FLAG_ROWS, key)) return { svg: flagSvg(stripes(FLAG_ROWS[key], false)) };
  if (Object.hasOwn(FLAG_COLS, key)) return { svg: flagSvg(stripes(FLAG_COLS[key], true)) };
  if (Object.hasOwn(FLAG_CROSSES, key)) {
    const { field, cross, inner } = FLAG_CROSSES[key];
    let body = `<rect width="26" height="26" fill="${field}"/><rect y="10" width="26" height="6" fill="${cross}"/><rect x="8" width="6" height="26" fill="${cross}"/>`;
    if (inner) body += `<rect y="11.5" width="26" height="3" fill="${inner}"/><rect x="9.5" width="3" height="26" fill="${inner}"/>`;
    return { svg: flagSvg(body) };
  }
  if (Object.hasOwn(FLAG_CUSTOM, key)) return { svg: flagSvg(FLAG_CUSTOM[key]) };
  return { letters: key ? Array.from(key).slice(0, 2).join("").toUpperCase() : "··" };
}

function bandColors(code) {
  const key = String(code || "").toLowerCase();
  if (Object.hasOwn(FLAG_ROWS, key)) return FLAG_ROWS[key];
  if (Object.hasOwn(FLAG_COLS, key)) return FLAG_COLS[key];
  if (Object.hasOwn(FLAG_CROSSES, key)) return [FLAG_CROSSES[key].field, FLAG_CROSSES[key].cross, FLAG_CROSSES[key].field];
  if (Object.hasOwn(BAND_CUSTOM, key)) return BAND_CUSTOM[key];
  return [];
}

// The card's colour wash: the place's stripe colours from top to bottom.
function bandMarkup(code) {
  const colors = bandColors(code);
  if (colors.length === 0) return "";
  if (colors.length === 1) return colors[0];
  const at = (i) => +(i * 100 / colors.length).toFixed(2) + "%";
  return "linear-gradient(180deg, " + colors.map((color, i) => `${color} ${at(i)} ${at(i + 1)}`).join(", ") + ")";
}

function flagNode(code) {
  const flag = flagMarkup(code);
  if (flag.svg) return drawing(flag.svg);
  return make("span", "flag letters", flag.letters);
}

// ---------------------------------------------------------------- home: locations and the card

function phaseOf(status) {
  if (!isObj(status) || status.serviceMissing === true) return "off";
  return str(status.phase) || "off";
}

// The phase the card shows: while a connect call is on its way, a poll that still
// sees the tunnel off does not take the "connecting" away.
function shownPhase() {
  const phase = phaseOf(state.status);
  if (state.connecting && phase !== "on" && phase !== "connecting") return "connecting";
  return phase;
}

function chosenLocation(config) {
  return (isObj(config) && str(config.location)) || "auto";
}

function assignedCode(config) {
  const assigned = isObj(config) ? str(config.assigned) : "";
  return assigned === "null" ? "" : assigned;
}

function assignedCountry(config) {
  const assigned = assignedCode(config);
  if (!assigned) return "";
  const node = list(config.nodes).find((item) => isObj(item) && item.code === assigned);
  return node ? str(node.country) : "";
}

function assignedLatency(config) {
  const assigned = assignedCode(config);
  if (!assigned || !isObj(config.pings)) return null;
  return num(config.pings[assigned]);
}

function countryEntry(config, code) {
  return list(isObj(config) ? config.countries : null).find((item) => isObj(item) && item.country === code) || null;
}

function countryLatency(config, code) {
  const entry = countryEntry(config, code);
  return entry ? num(entry.ping) : null;
}

function ms(latency) {
  return tf("ms", "%1$d мс", Math.round(latency));
}

function locationRow(value, selected, disabled, iconNode, name, rowNote) {
  const row = make("button", "loc" + (selected ? " selected" : ""));
  row.type = "button";
  row.disabled = disabled;
  row.setAttribute("aria-pressed", String(selected));
  const circle = make("span", "loc-flag");
  circle.append(iconNode);
  const texts = make("span", "loc-text");
  texts.append(make("span", "loc-name", name), make("span", "loc-note", rowNote));
  row.append(circle, texts, drawing(ICONS.pick));
  row.addEventListener("click", () => selectLocation(value));
  return row;
}

function renderLocations() {
  const box = el("locations");
  box.replaceChildren();
  const config = isObj(state.config) ? state.config : {};
  const location = chosenLocation(config);
  const autoCountry = assignedCountry(config);
  const autoLatency = assignedLatency(config);
  let autoNote = "";
  if (autoCountry) {
    autoNote = autoLatency !== null
      ? tf("auto_pick", "%1$s, %2$d мс", countryName(autoCountry), Math.round(autoLatency))
      : countryName(autoCountry);
  }
  box.append(locationRow("auto", location === "auto", false, drawing(ICONS.globe), t("auto", "Авто"), autoNote));
  for (const entry of list(config.countries)) {
    if (!isObj(entry) || !str(entry.country)) continue;
    const code = entry.country;
    const full = entry.state === "full";
    const latency = num(entry.ping);
    const rowNote = full ? t("state_full", "мест нет") : latency !== null ? ms(latency) : "";
    box.append(locationRow(code, location === code, full, flagNode(code), countryName(code), rowNote));
  }
  renderTrayRow();
}

async function selectLocation(value) {
  try {
    state.config = asConfig(await call("veltoSelectCountry", value));
    error("home-error", null);
  } catch (e) {
    error("home-error", e);
  }
  renderLocations();
  renderStatus();
}

function formatElapsed(seconds) {
  const total = Math.max(0, Math.floor(seconds));
  const two = (n) => String(n).padStart(2, "0");
  return Math.floor(total / 3600) + ":" + two(Math.floor(total / 60) % 60) + ":" + two(total % 60);
}

function elapsedSince(since) {
  return formatElapsed(Date.now() / 1000 - since);
}

const STATUS_WORDS = {
  off: ["status_off", "НЕ ПОДКЛЮЧЕНО"],
  connecting: ["status_connecting", "ПОДКЛЮЧАЮСЬ…"],
  on: ["status_on", "ПОДКЛЮЧЕНО"],
  error: ["status_error", "НЕ УДАЛОСЬ ПОДКЛЮЧИТЬСЯ"],
};

function subscriptionOf(config) {
  return isObj(config) && isObj(config.subscription) ? config.subscription : null;
}

function renderStatus() {
  const phase = shownPhase();
  const known = Object.hasOwn(STATUS_WORDS, phase) ? phase : "off";
  const phaseClass = known === "on" || known === "connecting" ? known : "";
  const [wordKey, wordFallback] = STATUS_WORDS[known];
  const word = el("status-text");
  word.textContent = t(wordKey, wordFallback);
  for (const node of [word, el("status-dot"), el("drop")]) {
    node.classList.toggle("on", phaseClass === "on");
    node.classList.toggle("connecting", phaseClass === "connecting");
  }
  el("hero").classList.toggle("on", known === "on");

  renderAction(phaseClass);
  renderMenuSubscription();

  const since = num(state.status.since);
  el("elapsed").textContent = known === "on" && since ? "· " + elapsedSince(since) : "";

  const config = isObj(state.config) ? state.config : {};
  const location = chosenLocation(config);
  const place = location === "auto" ? assignedCountry(config) : location;
  if (place !== state.flagPlace) {
    state.flagPlace = place;
    el("hero-flag").replaceChildren(place ? flagNode(place) : drawing(ICONS.emblem));
    el("hero-band").style.background = bandMarkup(place);
  }
  el("hero-place").textContent = place ? countryName(place) : t("auto", "Авто");
  el("caption").textContent = captionText(known, config, location);

  renderTrayRow();
  renderSubscription();
  renderExpired();
  announcePhase(known);
}

// A change of the connection's state is read out in sentence case, with the place.
function announcePhase(phase) {
  if (phase === state.saidPhase) return;
  const first = state.saidPhase === "";
  state.saidPhase = phase;
  if (first) return;
  const [key, fallback] = PANEL_WORDS[phase];
  announce("say", t(key, fallback) + ". " + el("hero-place").textContent);
}

function captionText(phase, config, location) {
  if (phase === "connecting" && state.status.retry === true) {
    let text = t("win_reconnecting", "Связь оборвалась — переподключаемся…");
    if (state.status.kill_switch === true) text += " " + t("win_kill_hold", "Интернет закрыт защитой от утечки, пока VPN не вернётся.");
    return text;
  }
  const autoLatency = assignedLatency(config);
  if (phase === "connecting" || phase === "on") {
    if (location === "auto") {
      return autoLatency !== null ? tf("auto_pick", "%1$s, %2$d мс", t("auto", "Авто"), Math.round(autoLatency)) : t("auto", "Авто");
    }
    const latency = countryLatency(config, location);
    return latency !== null ? ms(latency) : "";
  }
  if (location !== "auto") {
    const latency = countryLatency(config, location);
    return latency !== null ? ms(latency) : "";
  }
  const country = assignedCountry(config);
  if (country && autoLatency !== null) {
    return tf("caption_auto", "Нажмите — подключим к лучшей: %1$s, %2$d мс", countryName(country), Math.round(autoLatency));
  }
  return t("caption_auto_nopick", "Нажмите — подключим к лучшей локации");
}

function renderAction(phaseClass) {
  const connect = t("win_connect", "Подключить");
  const disconnect = phaseClass === "on" ? t("win_disconnect", "Отключить") : t("cancel", "Отмена");
  const key = phaseClass + "|" + connect + "|" + disconnect;
  if (key === state.actionKey) return;
  state.actionKey = key;
  const button = el("hero-action");
  if (phaseClass === "") {
    button.className = "btn primary hero-action";
    button.replaceChildren(drawing(ICONS.drop), make("span", "", connect));
  } else {
    button.className = "btn hero-action";
    button.replaceChildren(make("span", "", disconnect));
  }
}

function renderMenuSubscription() {
  const sub = subscriptionOf(state.config);
  const active = sub !== null && sub.is_active === true;
  el("nav-sub").hidden = !active;
  const days = active ? num(sub.days_left) : null;
  el("days").textContent = days !== null ? keepTogether(days + " " + t("win_days_short", "дн.")) : "";
  const until = active ? dateOf(sub.expires_at) : "";
  el("nav-sub-note").textContent = until ? t("sub_until", "Действует до") + " " + until : "";
}

function pressDrop() {
  const phase = shownPhase();
  trace("нажали каплю, состояние было: " + phase);
  error("home-error", null);
  return phase === "on" || phase === "connecting" ? disconnect() : connect();
}

async function connect() {
  const attempt = {};
  state.connecting = attempt;
  setStatus({ phase: "connecting" });
  renderStatus();
  try {
    const status = await call("veltoConnect");
    if (state.connecting === attempt && isObj(status)) setStatus(status);
  } catch (e) {
    if (state.connecting === attempt) failedAction(e);
  } finally {
    if (state.connecting === attempt) state.connecting = null;
  }
  renderStatus();
}

async function disconnect() {
  // a connect still on its way was cancelled by this press: its answer no longer counts
  state.connecting = null;
  try {
    const status = await call("veltoDisconnect");
    if (isObj(status)) setStatus(status);
  } catch (e) {
    failedAction(e);
  }
  renderStatus();
}

function failedAction(e) {
  error("home-error", e);
  if (!e.sessionChanged) setStatus({ phase: "error" });
}

// ---------------------------------------------------------------- no subscription, promo, update

function renderExpired() {
  const config = state.config;
  const sub = subscriptionOf(config);
  const tray = document.documentElement.dataset.mode === "tray";
  const shown = isObj(config) && config.offline !== true && !(sub && sub.is_active === true) && !tray;
  el("home-expired").hidden = !shown;
  el("home-main").hidden = shown;
  syncNav();
  if (!shown) return;
  const action = el("expired-action");
  if (!str(sub && sub.kind) && config.trial_available === true) {
    el("expired-title").textContent = "";
    el("expired-lead").textContent = t("trial_lead", "Подписки пока нет. Попробуйте бесплатно — без карты.");
    action.textContent = t("trial_button", "3 дня бесплатно");
    action.dataset.action = "trial";
  } else {
    el("expired-title").textContent = sub && sub.kind === "trial"
      ? t("expired_title_trial", "Пробный период закончился") : t("expired_title", "Подписка закончилась");
    el("expired-lead").textContent = t("expired_renew_lead", "Продлите подписку — и всё заработает.");
    action.textContent = t("renew_cabinet", "Продлить в кабинете");
    action.dataset.action = "cabinet";
  }
  el("expired-title").hidden = el("expired-title").textContent === "";
}

function openCabinet() {
  return call("veltoCabinet").catch(() => {});
}

// The trial starts from the no-subscription view or from the settings card; its
// failure shows beside the button that was pressed.
async function startTrial(button, hintId) {
  button.disabled = true;
  error(hintId, null);
  try {
    state.config = asConfig(await call("veltoTrial"));
    renderLocations();
    renderStatus();
  } catch (e) {
    error(hintId, e);
  } finally {
    button.disabled = false;
  }
}

function openPromo() {
  state.promoOpener = document.activeElement;
  el("promo-code").value = "";
  el("promo-apply").disabled = true;
  error("promo-error", null);
  clearPromoDone();
  el("promo-sheet").hidden = false;
  // the page behind the sheet takes neither clicks nor focus while it is open
  el("shell").inert = true;
  setTimeout(() => el("promo-code").focus(), PROMO_FOCUS_MS);
}

function closePromo() {
  if (el("promo-sheet").hidden) return;
  el("promo-sheet").hidden = true;
  el("shell").inert = false;
  const opener = state.promoOpener;
  state.promoOpener = null;
  if (onScreen(opener)) opener.focus();
  else keepFocus(el("screen-" + visibleScreen()));
}

function clearPromoDone() {
  el("promo-done").textContent = "";
  el("promo-done").hidden = true;
}

// Tab and Shift+Tab go round the sheet's own controls; Escape closes it from anywhere in it.
function promoKeys(event) {
  if (event.key === "Escape") {
    event.preventDefault();
    closePromo();
    return;
  }
  if (event.key !== "Tab") return;
  const stops = Array.from(el("promo-card").querySelectorAll("input, button")).filter((node) => !node.disabled);
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  }
}

function promoTyped() {
  const field = el("promo-code");
  field.value = field.value.toUpperCase().replace(/\s+/g, "");
  el("promo-apply").disabled = field.value === "";
}

async function applyPromo() {
  const button = el("promo-apply");
  button.disabled = true;
  try {
    const answer = await call("veltoPromo", el("promo-code").value);
    const fields = isObj(answer) ? answer : {};
    state.config = Object.assign({}, isObj(state.config) ? state.config : {}, fields);
    closePromo();
    renderLocations();
    renderStatus();
    const message = str(fields.message);
    if (message) {
      if (visibleScreen() === "settings") {
        el("promo-done").textContent = message;
        el("promo-done").hidden = false;
        announce("say", message);
      } else {
        note("home-error", message);
      }
    }
  } catch (e) {
    error("promo-error", e);
    button.disabled = false;
  }
}

async function checkUpdate() {
  let answer;
  try {
    answer = await call("veltoUpdate");
  } catch (e) {
    return;
  }
  if (!isObj(answer)) return;
  const required = answer.update_required === true;
  if (!required && answer.update_available !== true) return;
  const url = str(answer.url);
  state.updateURL = /^https:\/\//i.test(url) ? url : DOWNLOAD_PAGE;
  el("update-bar").hidden = false;
  el("update-bar").classList.toggle("urgent", required);
  el("update-text").textContent = required
    ? t("win_update_must", "Эта версия больше не работает с сервером. Обновитесь.")
    : t("win_update_new", "Вышла новая версия") + " " + str(answer.latest);
}

// ---------------------------------------------------------------- tray panel

const PANEL_WORDS = {
  off: ["status_off", "Не подключено"],
  connecting: ["status_connecting", "Подключаем…"],
  on: ["status_on", "Подключено"],
  error: ["status_error", "Не удалось подключиться"],
};

function renderTrayRow() {
  if (el("tray-panel").hidden) return;
  const phase = shownPhase();
  const known = Object.hasOwn(PANEL_WORDS, phase) ? phase : "off";
  const config = isObj(state.config) ? state.config : {};
  const location = chosenLocation(config);
  const country = location !== "auto" ? location : assignedCountry(config);
  let line = t(PANEL_WORDS[known][0], PANEL_WORDS[known][1]);
  const since = num(state.status.since);
  if (known === "on" && since) line += " · " + elapsedSince(since);
  else if (known !== "on" && country) line += " · " + countryName(country);
  const row = el("tray-location");
  row.textContent = line;
  row.classList.toggle("on", known === "on");
  const toggle = el("tray-toggle");
  toggle.classList.toggle("on", known === "on" || known === "connecting");
  toggle.setAttribute("aria-checked", String(known === "on"));
}

// ---------------------------------------------------------------- settings

function systemDark() {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
}

function accentOf(key) {
  return ACCENTS.find((accent) => accent.key === key) || ACCENTS[0];
}

function rgbOf(hex) {
  const value = parseInt(hex.slice(1), 16);
  return [value >> 16, (value >> 8) & 255, value & 255];
}

function tint(hex, alpha) {
  const [r, g, b] = rgbOf(hex);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

function hexOf(rgb) {
  return "#" + rgb.map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");
}

// A colour laid over another at the given opacity.
function over(hex, alpha, ground) {
  const top = rgbOf(hex);
  return hexOf(rgbOf(ground).map((v, i) => top[i] * alpha + v * (1 - alpha)));
}

function luminance(hex) {
  const [r, g, b] = rgbOf(hex).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a, b) {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// The colour darkened just enough to be read against the ground (4.5:1, the normal-text
// rule); colours that are readable already stay as they are.
function legible(hex, ground) {
  const rgb = rgbOf(hex);
  for (let step = 0; step <= 50; step++) {
    const darker = hexOf(rgb.map((v) => v * (1 - step / 50)));
    if (contrast(darker, ground) >= MIN_CONTRAST) return darker;
  }
  return "#000000";
}

// The accent's three properties: fills carry white text, accent-coloured text sits on
// cards and on the accent's own tint, in light and in dark.
function accentColors(accent, dark) {
  if (dark) {
    return { fill: legible(accent.dark, "#ffffff"), text: accent.soft, tint: tint(accent.soft, 0.14) };
  }
  const tintGround = over(accent.light, 0.09, LIGHT_GROUND);
  return { fill: legible(accent.light, "#ffffff"), text: legible(accent.light, tintGround), tint: tint(accent.light, 0.09) };
}

function knownTheme(theme) {
  return Object.hasOwn(THEME_NAMES, theme) ? theme : "system";
}

function knownMode(mode) {
  return Object.hasOwn(MODE_NAMES, mode) ? mode : "tunnel";
}

function applyPrefs() {
  const prefs = state.prefs || {};
  const theme = knownTheme(str(prefs.theme));
  const dark = theme === "dark" || (theme === "system" && systemDark());
  const root = document.documentElement;
  root.dataset.theme = dark ? "dark" : "light";
  const colors = accentColors(accentOf(str(prefs.accent)), dark);
  root.style.setProperty("--accent", colors.fill);
  root.style.setProperty("--accent-text", colors.text);
  root.style.setProperty("--accent-tint", colors.tint);
  if (typeof window.veltoSetDark === "function") call("veltoSetDark", dark).catch(() => {});
  markChoice(el("theme"), (choice) => choice.dataset.theme === theme);
  markChoice(el("traffic-modes"), (choice) => choice.dataset.mode === knownMode(str(prefs.mode)));
  el("auto-start").checked = prefs.autoStart === true;
  el("auto-connect").checked = prefs.autoConnect === true;
  el("pin-on").checked = prefs.hasPin === true;
  el("pin-change").hidden = prefs.hasPin !== true;
  renderSettingsValues();
}

// A radio group: the chosen one is checked and is the group's one tab stop.
function markChoice(group, isChosen) {
  for (const choice of group.querySelectorAll(".choice")) {
    const chosen = isChosen(choice);
    choice.classList.toggle("selected", chosen);
    choice.setAttribute("aria-checked", String(chosen));
    choice.tabIndex = chosen ? 0 : -1;
  }
}

// Arrow keys move through a radio group and choose, as in the system's own radio groups.
function radioKeys(group, choose) {
  group.addEventListener("keydown", (event) => {
    const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key];
    if (!step) return;
    event.preventDefault();
    const choices = Array.from(group.querySelectorAll(".choice"));
    const at = choices.indexOf(document.activeElement);
    const flip = document.documentElement.dir === "rtl" && (event.key === "ArrowRight" || event.key === "ArrowLeft") ? -1 : 1;
    const next = choices[(at + step * flip + choices.length) % choices.length];
    next.focus();
    choose(next);
  });
}

// Saves run one after another; `changes` (an object, or a function of the stored record)
// is laid over what the previous save stored, so quick changes never undo each other.
function savePrefs(changes) {
  state.savesPending += 1;
  const run = async () => {
    try {
      const base = state.prefs || {};
      const next = Object.assign({}, base, typeof changes === "function" ? changes(base) : changes);
      const saved = await call("veltoSetPrefs", JSON.stringify(next));
      state.prefs = isObj(saved) ? saved : next;
    } finally {
      state.savesPending -= 1;
      // the switches show what the program holds once no save is left on its way
      if (state.savesPending === 0) applyPrefs();
    }
  };
  const done = state.saveChain.then(run);
  state.saveChain = done.catch(() => {});
  return done;
}

// A save made from a page: its failure shows on that page and is traced.
async function savePrefsShown(changes, hintId) {
  error(hintId, null);
  try {
    await savePrefs(changes);
    return true;
  } catch (e) {
    error(hintId, e);
    return false;
  }
}

function sitesOf(prefs) {
  return list(prefs && prefs.sites).filter((site) => typeof site === "string");
}

function renderSettingsValues() {
  const prefs = state.prefs || {};
  const [modeKey, modeFallback] = MODE_NAMES[knownMode(str(prefs.mode))];
  el("traffic-value").textContent = t(modeKey, modeFallback);
  el("access-value").textContent = prefs.hasPin === true ? t("win_on", "Включён") : t("win_off", "Выключен");
  const [themeKey, themeFallback] = THEME_NAMES[knownTheme(str(prefs.theme))];
  const accent = accentOf(str(prefs.accent));
  el("appearance-value").textContent = t(themeKey, themeFallback) + ", " + t(accent.name, accent.fallback).toLocaleLowerCase(pageLang());
  const email = el("account-email");
  email.textContent = state.email ? tf("win_signed_in_as", "Вы вошли как %1$s", state.email) : "";
  email.hidden = !state.email;
  const language = (state.languages || []).find((item) => item.code === state.language);
  el("language-value").textContent = language ? language.name : "Русский";
  el("sites-count").textContent = String(sitesOf(prefs).length);
}

function renderSubscription() {
  const sub = subscriptionOf(state.config);
  const kind = sub ? str(sub.kind) : "";
  const active = sub !== null && sub.is_active === true;
  el("sub-plan").textContent = !kind ? t("plan_none", "Нет подписки") : kind === "trial" ? t("plan_trial", "Пробный период") : t("plan_paid", "Подписка");
  const stateWord = el("sub-state");
  stateWord.textContent = active ? t("sub_active", "АКТИВНА") : t("sub_over", "НЕ АКТИВНА");
  stateWord.classList.toggle("muted", !active);
  const days = active ? num(sub.days_left) : null;
  el("sub-number").textContent = days !== null ? String(days) : "—";
  const scale = kind === "trial" ? TRIAL_DAYS : PAID_DAYS;
  el("sub-fill").style.width = days !== null ? Math.min(100, Math.max(3, days / scale * 100)) + "%" : "0%";
  let subNote = "";
  if (active) {
    const until = dateOf(sub.expires_at);
    if (until) subNote = t("sub_until", "Действует до") + " " + until;
  } else {
    subNote = t("sub_note_over", "Подключение не поднимется, пока подписка не активна.");
  }
  el("sub-note").textContent = subNote;
  const action = el("sub-action");
  action.hidden = active;
  let cabinet = false;
  if (!active) {
    const trial = isObj(state.config) && state.config.trial_available === true;
    action.textContent = trial ? t("win_trial_start", "Начать 3 дня бесплатно") : t("renew_cabinet", "Продлить в кабинете");
    action.dataset.action = trial ? "trial" : "cabinet";
    cabinet = !trial;
  }
  // the card's own button already leads to the cabinet: the row below would repeat it
  el("open-cabinet").hidden = cabinet;
}

function openSettings() {
  renderSettingsValues();
  renderSubscription();
  clearPromoDone();
  go("settings");
}

async function chooseMode(mode) {
  trace("режим трафика: " + mode);
  const saved = await savePrefsShown((prefs) => (mode === "sites" && sitesOf(prefs).length === 0
    ? { mode, sites: PRESET_SITES.slice() } : { mode }), "traffic-error");
  renderSites();
  if (saved && phaseOf(state.status) === "on") await reconnect("traffic-error");
}

// The running tunnel takes a new mode by connecting again.
async function reconnect(hintId) {
  try {
    const status = await call("veltoConnect");
    if (isObj(status)) setStatus(status);
    renderStatus();
  } catch (e) {
    error(hintId, e);
  }
}

// Kill-switch changes go to the service one after another; the switch keeps what the
// user set until the last answer, then shows what the service holds.
function killSwitchChanged() {
  const wanted = el("kill-switch").checked;
  state.killPending += 1;
  error("settings-error", null);
  const run = async () => {
    try {
      const status = await call("veltoSetKillSwitch", wanted);
      if (isObj(status)) setStatus(status);
    } catch (e) {
      error("settings-error", e);
    } finally {
      state.killPending -= 1;
    }
    if (state.killPending === 0) {
      showKillSwitch();
      renderStatus();
    }
  };
  state.killChain = state.killChain.then(run);
  return state.killChain;
}

function showKillSwitch() {
  if (state.killPending === 0) el("kill-switch").checked = state.status.kill_switch === true;
}

function autoStartChanged() {
  const changes = el("auto-start").checked ? { autoStart: true } : { autoStart: false, autoConnect: false };
  return savePrefsShown(changes, "settings-error");
}

function autoConnectChanged() {
  const changes = el("auto-connect").checked ? { autoConnect: true, autoStart: true } : { autoConnect: false };
  return savePrefsShown(changes, "settings-error");
}

// What the user typed, reduced to the bare host name ("https://www.Example.com:443/a?b"
// gives "example.com"); empty when what is left is not a host name.
function cleanSite(raw) {
  let site = String(raw).trim().toLowerCase();
  site = site.replace(/^[a-z][a-z0-9+.-]*:\/\//, "");
  site = site.split(/[/?#\\]/)[0];
  site = site.slice(site.lastIndexOf("@") + 1);
  site = site.replace(/:\d*$/, "").replace(/\.$/, "");
  if (site.startsWith("www.")) site = site.slice("www.".length);
  const host = asciiHost(site);
  return SITE_NAME.test(host) ? host : "";
}

// Names in other scripts are kept in the form that DNS and the service match on.
function asciiHost(site) {
  if (/^[\x00-\x7f]*$/.test(site)) return site;
  try {
    return new URL("http://" + site).hostname;
  } catch (e) {
    return "";
  }
}

function renderSites() {
  const box = el("site-list");
  box.replaceChildren();
  const sites = sitesOf(state.prefs);
  for (const site of sites) {
    const row = make("div", "site");
    const remove = make("button", "icon-btn");
    remove.type = "button";
    remove.setAttribute("aria-label", "Убрать " + site);
    remove.append(drawing(ICONS.remove));
    remove.addEventListener("click", () => removeSite(site));
    row.append(make("span", "site-name", site), remove);
    box.append(row);
  }
  el("sites-count").textContent = String(sites.length);
}

async function removeSite(site) {
  const at = sitesOf(state.prefs).indexOf(site);
  await savePrefsShown((prefs) => ({ sites: sitesOf(prefs).filter((item) => item !== site) }), "sites-error");
  renderSites();
  // the focus goes on to the row that took the removed one's place, or back to the field
  const buttons = el("site-list").querySelectorAll("button");
  (buttons[Math.min(at, buttons.length - 1)] || el("site-input")).focus();
}

async function addSite() {
  const field = el("site-input");
  const typed = field.value.trim();
  if (!typed) return;
  const site = cleanSite(typed);
  trace("добавляют сайт: " + site);
  if (!site) {
    error("sites-error", t("win_site_invalid", "Это не похоже на адрес сайта. Введите имя сайта, например example.com."));
    return;
  }
  // the field is free for the next entry at once; a failed save gives the text back
  field.value = "";
  const saved = await savePrefsShown((prefs) => {
    const sites = sitesOf(prefs);
    return { sites: sites.includes(site) ? sites : sites.concat(site) };
  }, "sites-error");
  if (!saved && field.value === "") field.value = typed;
  renderSites();
}

async function addPreset() {
  await savePrefsShown((prefs) => {
    const sites = sitesOf(prefs);
    return { sites: sites.concat(PRESET_SITES.filter((site) => !sites.includes(site))) };
  }, "sites-error");
  renderSites();
}

function buildAccents() {
  const box = el("accents");
  box.replaceChildren();
  const chosen = accentOf(str((state.prefs || {}).accent)).key;
  for (const accent of ACCENTS) {
    const button = make("button", "accent" + (accent.key === chosen ? " selected" : ""));
    button.type = "button";
    button.setAttribute("aria-pressed", String(accent.key === chosen));
    const swatch = make("span", "swatch");
    swatch.style.background = accent.light;
    button.append(swatch, make("span", "accent-name", t(accent.name, accent.fallback)), drawing(ICONS.check));
    button.addEventListener("click", async () => {
      await savePrefsShown({ accent: accent.key }, "appearance-error");
      buildAccents();
      el("accents").querySelector(".selected").focus();
    });
    box.append(button);
  }
}

function buildLanguages() {
  const box = el("languages");
  box.replaceChildren();
  const chosen = state.language || "ru";
  for (const language of state.languages || []) {
    const selected = language.code === chosen;
    const row = make("button", "language" + (selected ? " selected" : "") + (!language.ready && !selected ? " dim" : ""));
    row.type = "button";
    row.setAttribute("aria-pressed", String(selected));
    row.append(make("span", "language-name", language.name));
    if (!language.ready) row.append(make("span", "soon", t("win_soon", "скоро")));
    row.append(drawing(ICONS.check));
    row.addEventListener("click", () => chooseLanguage(language.code));
    box.append(row);
  }
}

// Of quick successive choices the last one wins, whatever order the answers come in;
// a choice that could not be stored leaves the page in its language and says so.
async function chooseLanguage(code) {
  trace("язык: " + code);
  const choice = {};
  state.languageChoice = choice;
  const saved = await savePrefsShown({ lang: code }, "language-error");
  if (state.languageChoice !== choice) return;
  if (!saved) {
    buildLanguages();
    return;
  }
  const loaded = await fetchDict(code);
  if (state.languageChoice !== choice) return;
  state.language = useDict(loaded);
  pushTexts();
  applyTexts();
  renderAll();
  buildLanguages();
  el("languages").querySelector(".selected").focus();
}

function renderAll() {
  if (state.config) renderLocations();
  renderStatus();
  renderSettingsValues();
  renderSites();
  buildAccents();
}

function signOutAsk(block) {
  confirmIn(block, t("win_sign_out_confirm", "Выйти из аккаунта на этом компьютере? VPN отключится; войти снова можно по почте или через Telegram."),
    t("win_sign_out", "Выйти из аккаунта"), async () => {
      await call("veltoSignOut");
      state.config = null;
      state.email = "";
      state.waiting = null;
      renderSettingsValues();
      show("signin");
    });
}

// A question drawn inside the page. The focus goes to it and, when it is dismissed,
// back to what opened it. A failed action shows its error in the box and can be tried again.
function confirmIn(block, text, yesLabel, action) {
  const earlier = block.querySelector(":scope > .confirm");
  if (earlier) earlier.remove();
  const opener = document.activeElement;
  const box = make("div", "confirm");
  box.setAttribute("role", "group");
  const question = make("p", "", text);
  question.id = "confirm-" + Date.now();
  box.setAttribute("aria-labelledby", question.id);
  const hint = make("p", "hint");
  const line = make("div", "button-line");
  const no = make("button", "btn small", t("cancel", "Отмена"));
  no.type = "button";
  no.addEventListener("click", () => {
    box.remove();
    if (onScreen(opener)) opener.focus();
  });
  const yes = make("button", "btn small danger-fill", yesLabel);
  yes.type = "button";
  yes.addEventListener("click", async () => {
    yes.disabled = true;
    showError(hint, null);
    try {
      await action();
      box.remove();
    } catch (e) {
      showError(hint, e);
      yes.disabled = false;
      yes.focus();
    }
  });
  line.append(no, yes);
  box.append(question, hint, line);
  block.append(box);
  no.focus();
  return box;
}

// ---------------------------------------------------------------- accesses

function accessState(record) {
  const access = isObj(record) ? record : {};
  const device = isObj(access.device) ? access.device : null;
  const names = list(access.devices).filter((name) => typeof name === "string" && name !== "");
  let what = names[0] || (device ? str(device.model) : "");
  if (names.length > 1) what += " +" + (names.length - 1);
  const usage = str(access.usage);
  if (device && device.this === true) return { cls: "st-this", word: t("win_this_pc", "Этот компьютер"), detail: what };
  if (usage === "online") return { cls: "st-online", word: t("access_online", "В сети"), detail: what };
  if (usage === "used" || (usage === "" && device)) return { cls: "st-used", word: t("access_used", "Занят"), detail: what };
  return { cls: "st-free", word: t("access_free", "Свободен"), detail: "" };
}

function accessTitle(record) {
  return str(record.label) || tf("access_n", "Доступ %1$d", num(record.number) ?? "");
}

function accessGroup(record) {
  const cls = accessState(record).cls;
  return cls === "st-this" ? 0 : cls === "st-free" ? 2 : 1;
}

function sortAccesses(accesses) {
  const number = (record) => num(record.number) ?? MISSING_NUMBER;
  return list(accesses).filter(isObj).slice()
    .sort((a, b) => accessGroup(a) - accessGroup(b) || number(a) - number(b));
}

async function renderDevices() {
  const box = el("devices-list");
  box.replaceChildren();
  error("devices-error", null);
  el("devices-retry").hidden = true;
  const config = isObj(state.config) ? state.config : {};
  const choosing = config.needs_slot === true && Array.isArray(config.accesses);
  el("devices-title").textContent = choosing ? t("win_slots_title", "Выберите доступ для этого компьютера") : t("set_accesses", "Доступы");
  el("devices-lead").textContent = choosing ? t("slots_lead", "Свободный подключится сразу, а с занятого отключится прежнее устройство.") : "";
  el("devices-lead").hidden = !choosing;
  let accesses;
  if (choosing) {
    accesses = config.accesses;
  } else {
    try {
      const answer = await call("veltoAccesses");
      accesses = isObj(answer) ? answer.accesses : [];
    } catch (e) {
      error("devices-error", e);
      el("devices-retry").hidden = false;
      return;
    }
  }
  box.replaceChildren(...sortAccesses(accesses).map((record) => accessRow(record, choosing)));
}

function accessRow(record, choosing) {
  const row = make("div", "access");
  const main = make("div", "access-main");
  const texts = make("div", "access-text");
  const title = make("button", "access-title", accessTitle(record));
  title.type = "button";
  if (!choosing) title.addEventListener("click", () => startRename(row, record));
  else title.disabled = true;
  const st = accessState(record);
  const line = make("div", "access-state " + st.cls);
  line.append(make("span", "dot"), make("span", "", st.word));
  if (st.detail) line.append(make("span", "detail", "· " + st.detail));
  texts.append(title, line);
  main.append(texts);
  const free = st.cls === "st-free";
  if (choosing) {
    const take = make("button", free ? "btn primary small" : "btn small", t("take", "Подключить"));
    take.type = "button";
    take.addEventListener("click", () => {
      if (free) takeAccess(take, record);
      else confirmIn(row, t("win_take_text", "Устройство на этом доступе отключится, а этот компьютер займёт его место."), t("take", "Подключить"), () => takeAccess(take, record));
    });
    main.append(take);
  } else if (free) {
    const share = make("button", "btn primary small", t("share", "Поделиться"));
    share.type = "button";
    share.addEventListener("click", () => shareAccess(share, row, record));
    main.append(share);
  } else if (st.cls !== "st-this") {
    const unbind = make("button", "btn small", t("unbind", "Отвязать"));
    unbind.type = "button";
    unbind.addEventListener("click", () => confirmIn(row, t("unbind_text", "Устройство на этом доступе отключится, а ссылка на него сменится. После этого доступом можно поделиться заново."),
      t("unbind", "Отвязать"), async () => {
        try {
          await call("veltoUnbind", str(record.slot));
          await renderDevices();
        } catch (e) {
          error("devices-error", e);
        }
      }));
    main.append(unbind);
  }
  row.append(main);
  return row;
}

async function takeAccess(button, record) {
  button.disabled = true;
  try {
    state.config = asConfig(await call("veltoTake", str(record.slot)));
    await openHome();
  } catch (e) {
    error("devices-error", e);
    button.disabled = false;
  }
}

async function shareAccess(button, row, record) {
  button.disabled = true;
  try {
    const answer = await call("veltoShare", str(record.slot));
    showShare(row, isObj(answer) ? str(answer.url) : "");
  } catch (e) {
    error("devices-error", e);
  } finally {
    button.disabled = false;
  }
}

function showShare(row, url) {
  const earlier = row.querySelector(":scope > .share-box");
  if (earlier) earlier.remove();
  const box = make("div", "share-box");
  const link = make("span", "share-link", url);
  const copy = make("button", "btn small", t("win_copy", "Скопировать"));
  copy.type = "button";
  copy.addEventListener("click", async () => {
    try {
      await navigator.clipboard.writeText(url);
      copy.textContent = t("win_copied", "Скопировано");
    } catch (e) {
      error("devices-error", e);
    }
  });
  box.append(link, copy);
  row.append(box);
}

function startRename(row, record) {
  if (row.querySelector(":scope > .rename-box")) return;
  const box = make("div", "rename-box");
  const field = make("input", "field");
  field.type = "text";
  field.value = str(record.label);
  field.placeholder = t("win_label_hint", "Например: дочь");
  const save = make("button", "btn primary small", t("win_save", "Сохранить"));
  save.type = "button";
  const send = async () => {
    try {
      await call("veltoLabel", str(record.slot), field.value.trim());
      await renderDevices();
    } catch (e) {
      error("devices-error", e);
    }
  };
  save.addEventListener("click", send);
  field.addEventListener("keydown", (event) => {
    if (event.key === "Enter") send();
  });
  box.append(field, save);
  row.append(box);
  field.focus();
}

// ---------------------------------------------------------------- problem report

async function sendReport() {
  const button = el("report-send");
  button.disabled = true;
  error("report-error", null);
  try {
    await call("veltoReport", el("report-text").value.trim());
    el("report-text").value = "";
    error("report-error", t("report_sent", "Отправлено. Ответим на почту аккаунта."));
  } catch (e) {
    error("report-error", e);
  } finally {
    button.disabled = false;
  }
}

async function copyReport() {
  try {
    const answer = await call("veltoReportText");
    let text = isObj(answer) ? str(answer.text) : "";
    const description = el("report-text").value.trim();
    if (description) text += "\n" + description;
    await navigator.clipboard.writeText(text);
    error("report-error", t("report_copied", "Отчёт скопирован."));
  } catch (e) {
    error("report-error", e);
  }
}

// ---------------------------------------------------------------- wiring

function onClick(id, handler) {
  el(id).addEventListener("click", handler);
}

function onEnter(id, handler) {
  el(id).addEventListener("keydown", (event) => {
    if (event.key === "Enter") handler();
  });
}

// Every screen can take the focus when it opens and is named by its heading (home by
// its menu item).
function nameScreens() {
  for (const screen of document.querySelectorAll(".screen")) {
    screen.tabIndex = -1;
    const heading = screen.querySelector("h1");
    if (!heading) continue;
    if (!heading.id) heading.id = screen.id + "-title";
    screen.setAttribute("aria-labelledby", heading.id);
  }
  el("screen-home").setAttribute("aria-labelledby", "nav-home");
}

function wire() {
  nameScreens();
  onClick("win-min", () => call("veltoMinimize").catch(() => {}));
  onClick("win-max", () => call("veltoMaximize").catch(() => {}));
  onClick("win-close", () => call("veltoClose").catch(() => {}));

  onClick("install-service", serviceAction);

  el("email").addEventListener("input", emailReady);
  onClick("get-link", requestLink);
  onEnter("email", () => {
    if (!el("get-link").disabled) requestLink();
  });
  onClick("tg-sign-in", telegramSignIn);
  onClick("have-invite", () => {
    inviteReady();
    show("invite");
  });
  onClick("wait-back", () => {
    state.waiting = null;
    show("signin");
  });
  el("invite").addEventListener("input", inviteReady);
  onClick("invite-join", joinInvite);
  onEnter("invite", () => {
    if (!el("invite-join").disabled) joinInvite();
  });
  onClick("invite-back", () => show("signin"));

  wireBoxes(el("lock-code"), el("lock-boxes"), 4, (value) => {
    el("lock-open").disabled = value.length < 4;
    if (value.length === 4) openLock();
  });
  onClick("lock-open", openLock);

  onClick("nav-home", openHome);
  onClick("nav-devices", () => {
    go("devices");
    renderDevices();
  });
  onClick("open-settings", openSettings);

  onClick("drop", pressDrop);
  onClick("hero-action", pressDrop);
  onClick("tray-toggle", pressDrop);
  onClick("open-window", () => call("veltoOpenWindow").catch(() => {}));
  onClick("tray-settings", () => {
    openSettings();
    call("veltoOpenWindow").catch(() => {});
  });
  onClick("update-bar", () => openLink(state.updateURL));

  onClick("expired-action", () => {
    if (el("expired-action").dataset.action === "trial") startTrial(el("expired-action"), "expired-error");
    else openCabinet();
  });
  onClick("expired-promo", openPromo);
  onClick("expired-other", () => signOutAsk(el("home-expired")));

  el("promo-code").addEventListener("input", promoTyped);
  el("promo-code").addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !el("promo-apply").disabled) applyPromo();
  });
  el("promo-sheet").addEventListener("keydown", promoKeys);
  onClick("promo-cancel", closePromo);
  onClick("promo-apply", applyPromo);
  el("promo-sheet").addEventListener("click", (event) => {
    if (event.target === el("promo-sheet")) closePromo();
  });

  onClick("open-promo", openPromo);
  onClick("sub-action", () => {
    if (el("sub-action").dataset.action === "trial") startTrial(el("sub-action"), "sub-error");
    else openCabinet();
  });
  onClick("open-cabinet", openCabinet);
  onClick("open-traffic", () => openScreen("traffic"));
  el("kill-switch").addEventListener("change", killSwitchChanged);
  el("auto-start").addEventListener("change", autoStartChanged);
  el("auto-connect").addEventListener("change", autoConnectChanged);
  onClick("open-appearance", () => openScreen("appearance"));
  onClick("open-language", () => openScreen("language"));
  onClick("open-access", openAccess);
  onClick("open-report", () => {
    error("report-error", null);
    openScreen("report");
  });
  onClick("sign-out", () => signOutAsk(el("sign-out-box")));

  for (const button of document.querySelectorAll(".icon-btn.back")) button.addEventListener("click", back);
  const chooseTheme = (choice) => savePrefsShown({ theme: choice.dataset.theme }, "appearance-error");
  const pickMode = (choice) => chooseMode(choice.dataset.mode);
  for (const choice of el("traffic-modes").querySelectorAll(".choice")) choice.addEventListener("click", () => pickMode(choice));
  for (const choice of el("theme").querySelectorAll(".choice")) choice.addEventListener("click", () => chooseTheme(choice));
  radioKeys(el("traffic-modes"), pickMode);
  radioKeys(el("theme"), chooseTheme);
  onClick("open-sites", () => {
    renderSites();
    openScreen("sites");
  });
  onClick("site-add", addSite);
  onEnter("site-input", addSite);
  onClick("site-preset", addPreset);

  el("pin-on").addEventListener("change", pinSwitched);
  onClick("pin-change", () => askCurrentCode("change"));
  wireBoxes(el("pin-old"), el("pin-old-boxes"), 4, currentCodeTyped);
  wireBoxes(el("pin-code"), el("pin-boxes"), 4, newCodeTyped);

  onClick("devices-retry", renderDevices);
  onClick("report-send", sendReport);
  onClick("report-copy", copyReport);
}

function start() {
  window.addEventListener("error", (event) => {
    trace("ОШИБКА в интерфейсе: " + event.message + " (" + event.filename + ":" + event.lineno + ")");
  });
  window.addEventListener("unhandledrejection", (event) => {
    // every failure that reaches here is traced; the page itself stays as it is
    event.preventDefault();
    const reason = event.reason;
    if (reason && reason.sessionChanged) return;
    trace("ОШИБКА без ответа: " + messageOf(reason));
  });
  if (typeof window.matchMedia === "function") {
    window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
      if (state.prefs) applyPrefs();
    });
  }
  wire();
  boot().catch((e) => error("signin-error", e));
}

if (typeof module === "object" && module.exports) {
  module.exports = {
    state, t, tf, pickLanguage, human, cleanSite, sortAccesses, accessState, accessTitle,
    formatElapsed, flagMarkup, bandMarkup, countryName, dateOf, accentColors, ACCENTS,
  };
} else {
  start();
}
