// A stand-in for the desktop program: all 47 functions it binds into the page, with
// scripted answers, a record of every call and switchable failures. Loaded into the
// page before its own script by the browser tests only.
(() => {
  const now = () => Math.floor(Date.now() / 1000);

  const fake = {
    calls: [],
    log: [],
    texts: null,
    opened: [],
    version: "0.3.29",
    systemLang: "ru-RU",
    prefs: { lang: "", theme: "light", accent: "blue", button: "drop", mode: "tunnel", autoStart: false, autoConnect: false, sites: null },
    pin: "",
    pinWait: 0,
    signedIn: true,
    email: "anna@example.com",
    link: "",
    // states answered by the link and bot polls, one per call; "wait" once they run out
    pollStates: [],
    // "ok", or what veltoStatus reports instead of a status: "missing", "stopped", "stuck"
    service: "ok",
    // after a restart or an installation the service answers from this veltoStatus call on
    serviceBackAfter: 2,
    serviceCalls: 0,
    installReason: "",
    status: { phase: "off", kill_switch: false },
    connectAnswer: null,
    config: {
      account: { email: "anna@example.com" },
      credentials: { uuid: "u-1" },
      nodes: [{ code: "de-1", country: "de", host: "de1.example" }, { code: "nl-1", country: "nl", host: "nl1.example" },
        { code: "fi-1", country: "fi", host: "fi1.example" }],
      assigned: "de-1",
      location: "auto",
      countries: [{ country: "de", state: "ok", ping: 41.6 }, { country: "nl", state: "ok", ping: 38 },
        { country: "fi", state: "full", ping: 60 }],
      subscription: { kind: "paid", days_left: 120, is_active: true, expires_at: 1798761600 },
      trial_available: false,
      needs_slot: false,
      pings: { "de-1": 42, "nl-1": 38 },
    },
    accesses: [
      { slot: "s-free", number: 4, label: "", usage: "free" },
      { slot: "s-used", number: 3, label: "Дача", usage: "used", device: { this: false, model: "Pixel 8" } },
      { slot: "s-this", number: 2, label: "", usage: "online", device: { this: true, model: "Surface" } },
      { slot: "s-online", number: 1, label: "", usage: "online", device: { this: false, model: "iPhone" }, devices: ["iPhone", "iPad", "Mac"] },
    ],
    reportText: "Velto VPN для Windows 0.3.29\nWindows: Windows 11 Pro 24H2 (сборка 26100)\n",
    update: { update_available: false, update_required: false, latest: "", url: "" },
    promo: { message: "Промокод принят: +30 дней", subscription: { kind: "paid", days_left: 150, is_active: true, expires_at: 1801353600 } },
    // binding name → { kind, times } where kind is one of the FAILURES below or { error }
    failures: {},

    // answers held back until the test releases them, first held first released
    held: {},

    fail(name, kind, times = Infinity) {
      this.failures[name] = { kind, times };
    },
    // the next `times` calls wait for release(name); their answer is made at release
    hold(name, times = 1) {
      this.failures[name] = { kind: "hold", times };
    },
    // as hold, but the answer is made at the call: released later, it tells of an older state
    holdStale(name, times = 1) {
      this.failures[name] = { kind: "holdStale", times };
    },
    release(name) {
      const queue = this.held[name] || [];
      const answer = queue.shift();
      if (answer) answer();
    },
    heldCount(name) {
      return (this.held[name] || []).length;
    },
    callsOf(name) {
      return this.calls.filter((c) => c.name === name).map((c) => c.args);
    },
  };

  const FAILURES = {
    signedOut: () => {
      fake.signedIn = false;
      return JSON.stringify({ error: "Сессия закончилась, войдите снова", signedOut: true });
    },
    cancelled: () => '{"cancelled":true}',
    network: () => JSON.stringify({ error: 'Get "https://api.example/api/app/config": dial tcp: lookup api.example: no such host' }),
    tunnel: () => JSON.stringify({ error: "ни один транспорт не прошёл проверку" }),
    garbage: () => "<html>502 Bad Gateway</html>",
    hang: () => new Promise(() => {}),
  };

  const ok = (data) => JSON.stringify({ data: data === undefined ? null : data });
  const fail = (text) => JSON.stringify({ error: text });
  const prefsOut = () => Object.assign({}, fake.prefs, { hasPin: fake.pin !== "" });
  const configOut = () => JSON.parse(JSON.stringify(fake.config));
  const statusOut = () => Object.assign({}, fake.status);

  function serviceMissing() {
    if (fake.service === "ok") return null;
    return {
      serviceMissing: true,
      serviceInstalled: fake.service !== "missing",
      serviceRunning: fake.service === "stuck",
      reason: "open \\\\.\\pipe\\veltovpn: The system cannot find the file specified.",
    };
  }

  function bringServiceBack() {
    fake.serviceCalls = 0;
    fake.restarting = true;
  }

  const handlers = {
    veltoVersion: () => fake.version,
    veltoPrefs: () => ok(prefsOut()),
    veltoSetPrefs: (json) => {
      const next = JSON.parse(json);
      delete next.hasPin;
      next.autoStart = next.autoStart === true || next.autoConnect === true;
      fake.prefs = next;
      return ok(prefsOut());
    },
    veltoSetPin: (fresh, current) => {
      if (fake.pin !== "" && current !== fake.pin) return ok({ ok: false, hasPin: true, wait: fake.pinWait });
      fake.pin = fresh;
      return ok({ ok: true, hasPin: fake.pin !== "" });
    },
    veltoCheckPin: (code) => ok({ ok: code === fake.pin, wait: code === fake.pin ? 0 : fake.pinWait }),
    veltoSetTexts: (json) => {
      fake.texts = JSON.parse(json);
      return ok(null);
    },
    veltoSystemLang: () => ok({ lang: fake.systemLang }),
    veltoTakeLink: () => {
      const link = fake.link;
      fake.link = "";
      return ok({ link });
    },
    veltoMinimize: () => ok({ ok: true }),
    veltoMaximize: () => ok({ ok: true }),
    veltoClose: () => ok({ ok: true }),
    veltoOpenWindow: () => ok({ ok: true }),
    veltoOpen: (url) => {
      if (!/^https:\/\//.test(url)) return fail("открываем только https-адреса");
      fake.opened.push(url);
      return ok(null);
    },
    veltoLog: (text) => {
      fake.log.push(text);
      return ok({ ok: true });
    },
    veltoSetDark: () => ok({ ok: true }),

    veltoAccount: () => ok({ email: fake.signedIn ? fake.email : "", signedIn: fake.signedIn }),
    veltoRequestCode: () => ok({ sent: true }),
    veltoVerify: () => {
      fake.signedIn = true;
      return ok(configOut());
    },
    veltoRequestLink: () => ok({ poll: "poll-1" }),
    veltoPollLink: (poll, email) => {
      const state = fake.pollStates.length ? fake.pollStates.shift() : "wait";
      if (state === "ok") {
        fake.signedIn = true;
        fake.email = email;
      }
      return ok({ state });
    },
    veltoTgStart: () => ok({ url: "https://t.me/velto_bot?start=abc", poll: "tg-1" }),
    veltoTgPoll: () => {
      const state = fake.pollStates.length ? fake.pollStates.shift() : "wait";
      if (state === "ok") fake.signedIn = true;
      return ok({ state });
    },
    veltoJoinInvite: (link) => {
      if (String(link).trim().length < 10) return fail("приглашение не найдено");
      fake.signedIn = true;
      return ok(configOut());
    },
    veltoSignOut: () => {
      fake.signedIn = false;
      fake.status = { phase: "off", kill_switch: fake.status.kill_switch };
      return ok({ signedOut: true });
    },
    veltoConfig: () => ok(configOut()),
    veltoSelectCountry: (value) => {
      fake.config.location = value;
      return ok(configOut());
    },
    veltoConnect: () => {
      if (fake.connectAnswer) return fake.connectAnswer;
      fake.status = { phase: "on", since: now(), node: fake.config.assigned, transport: "ws", kill_switch: fake.status.kill_switch };
      return ok(statusOut());
    },
    veltoDisconnect: () => {
      fake.status = { phase: "off", kill_switch: fake.status.kill_switch };
      return ok(statusOut());
    },
    veltoStatus: () => {
      if (fake.restarting && ++fake.serviceCalls >= fake.serviceBackAfter) {
        fake.restarting = false;
        fake.service = "ok";
      }
      const missing = serviceMissing();
      return ok(missing || Object.assign(statusOut(), { autoStart: fake.prefs.autoStart === true }));
    },
    veltoSetKillSwitch: (on) => {
      fake.status.kill_switch = on;
      return ok(statusOut());
    },
    veltoJournal: () => ok({ lines: ["12:00:01 подключаемся к de-1"] }),
    veltoTrial: () => {
      fake.config.subscription = { kind: "trial", days_left: 3, is_active: true, expires_at: now() + 3 * 86400 };
      fake.config.trial_available = false;
      return ok(configOut());
    },
    veltoPromo: () => ok(JSON.parse(JSON.stringify(fake.promo))),
    veltoCabinet: () => ok(null),
    veltoAccesses: () => ok({ accesses: JSON.parse(JSON.stringify(fake.accesses)) }),
    veltoShare: (slot) => ok({ url: "https://velto.example/join/" + slot }),
    veltoCancelShare: () => ok({}),
    veltoLabel: (slot, label) => {
      const access = fake.accesses.find((a) => a.slot === slot);
      if (access) access.label = label;
      return ok({});
    },
    veltoUnbind: (slot) => {
      const access = fake.accesses.find((a) => a.slot === slot);
      if (access) {
        delete access.device;
        delete access.devices;
        access.usage = "free";
      }
      return ok({});
    },
    veltoTake: () => {
      fake.config.needs_slot = false;
      delete fake.config.accesses;
      return ok(configOut());
    },
    veltoRevoke: () => ok(configOut()),
    veltoReportText: () => ok({ text: fake.reportText }),
    veltoReport: () => ok(null),
    veltoUpdate: () => ok(fake.update),
    veltoInstallService: () => {
      bringServiceBack();
      return ok(null);
    },
    veltoRestartService: () => {
      bringServiceBack();
      return ok(null);
    },
    veltoInstallLog: () => ok({ reason: fake.installReason }),
  };

  for (const [name, handler] of Object.entries(handlers)) {
    window[name] = (...args) => {
      fake.calls.push({ name, args });
      const failure = fake.failures[name];
      if (failure && failure.times > 0) {
        failure.times -= 1;
        if (failure.kind === "hold" || failure.kind === "holdStale") {
          const early = failure.kind === "holdStale" ? handler(...args) : undefined;
          return new Promise((resolve) => {
            (fake.held[name] = fake.held[name] || []).push(() => resolve(early !== undefined ? early : handler(...args)));
          });
        }
        const answer = typeof failure.kind === "string" ? FAILURES[failure.kind]() : JSON.stringify(failure.kind);
        return Promise.resolve(answer);
      }
      return Promise.resolve().then(() => handler(...args));
    };
  }

  window.__fake = fake;
  window.__fakeBindingCount = Object.keys(handlers).length;
})();
