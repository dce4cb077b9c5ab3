// The real desktop program in its browser host, driven through its page in
// Chromium, against the stand-in backend, the real service and v2ray.
"use strict";
const assert = require("node:assert/strict");
const test = require("node:test");
const { World, until, viaProxy } = require("./world");
const { openBrowser, openTab, waitScreen, callBinding, assertClean } = require("./browser");

const EMAIL = "demo@velto.test";

test("the desktop program end to end", async (t) => {
  const world = await new World().open();
  const browser = await openBrowser();
  let tab;
  try {
    await t.test("with the service down the page asks for it, and goes on once it is up", async () => {
      const url = await world.startDesktop();
      assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/#/);
      tab = await openTab(browser, url);
      await waitScreen(tab.page, "service");
      await world.startService();
      await waitScreen(tab.page, "signin");
      assertClean(tab);
    });

    await t.test("a deep link given to a second copy reaches the running page", async () => {
      const exited = await world.secondCopy(["veltovpn://join/invite-demo"]);
      assert.equal(exited.code, 0);
      await waitScreen(tab.page, "home");
      const account = await callBinding(tab.page, "veltoAccount");
      assert.equal(account.data.signedIn, true);
      assertClean(tab);
    });

    await t.test("signing out cancels a call that waits behind it", async () => {
      await fetch(world.apiOrigin, world.backendCa, "/__delay?route=/logout&ms=800");
      const [out, config] = await tab.page.evaluate(async () => {
        const signOut = window.veltoSignOut();
        await new Promise((r) => setTimeout(r, 150));
        return Promise.all([signOut, window.veltoConfig()]);
      });
      assert.deepEqual(JSON.parse(out), { data: { signedOut: true } });
      assert.equal(config, '{"cancelled":true}');
      await fetch(world.apiOrigin, world.backendCa, "/__delay?route=/logout&ms=0");
      await tab.page.reload();
      await waitScreen(tab.page, "signin");
      assertClean(tab);
    });

    await t.test("sign-in by e-mail code", async () => {
      assert.deepEqual(await callBinding(tab.page, "veltoRequestCode", EMAIL), { data: { sent: true } });
      const verified = await callBinding(tab.page, "veltoVerify", EMAIL, "123456");
      assert.ok(Array.isArray(verified.data.nodes), JSON.stringify(verified));
      assert.equal((await callBinding(tab.page, "veltoAccount")).data.email, EMAIL);
      await callBinding(tab.page, "veltoSignOut");
      await tab.page.reload();
      await waitScreen(tab.page, "signin");
      assertClean(tab);
    });

    await t.test("sign-in by e-mail link shows the locations", async () => {
      await tab.page.fill("#email", EMAIL);
      await tab.page.click("#get-link");
      await waitScreen(tab.page, "wait");
      await waitScreen(tab.page, "home", 30000);
      await tab.page.waitForSelector("#locations > *");
      assertClean(tab);
    });

    await t.test("connect in proxy mode: traffic flows and the system proxy follows", async () => {
      const prefs = (await callBinding(tab.page, "veltoPrefs")).data;
      await callBinding(tab.page, "veltoSetPrefs", JSON.stringify({ ...prefs, mode: "proxy" }));
      await tab.page.click("#hero-action");
      const status = await until(async () => {
        const reply = await world.ask({ kind: "status" });
        return reply.status && reply.status.phase === "on" ? reply.status : null;
      }, 60000, "phase on");
      assert.equal(status.mode, "proxy");
      const body = await viaProxy(status.proxy_addr, `http://127.0.0.1:${world.webPort}/hello`);
      assert.equal(body, "через туннель");
      const set = await until(() => {
        const s = world.internetSettings();
        return s && s.ProxyEnable === 1 && s.ProxyServer === status.proxy_addr ? s : null;
      }, 10000, "the system proxy");
      assert.match(set.ProxyOverride, /^<local>;localhost;127\.\*/);
      await tab.page.waitForSelector("#hero.on");
      await tab.page.click("#hero-action");
      await until(() => {
        const s = world.internetSettings();
        return s && !s.ProxyEnable && !s.ProxyServer;
      }, 10000, "the system proxy restored");
      const journal = await callBinding(tab.page, "veltoJournal");
      assert.ok(journal.data.lines.length > 0);
      assertClean(tab);
    });

    await t.test("a program killed while proxied leaves no proxy set after its next start", async () => {
      await tab.page.waitForSelector("#hero:not(.on)");
      await tab.page.click("#hero-action");
      await until(() => (world.internetSettings() || {}).ProxyEnable === 1, 60000, "the system proxy");
      await world.stopDesktop("SIGKILL");
      await world.ask({ kind: "disconnect" });
      const url = await world.startDesktop();
      await until(() => {
        const s = world.internetSettings();
        return s && !s.ProxyEnable && !s.ProxyServer;
      }, 10000, "the system proxy restored after the restart");
      await tab.context.close();
      tab = await openTab(browser, url);
      await waitScreen(tab.page, "home");
      assertClean(tab);
    });

    await t.test("the kill switch, the report text and the journal", async () => {
      await tab.page.click("#open-settings");
      await waitScreen(tab.page, "settings");
      await tab.page.click("#kill-switch");
      await until(async () => (await world.ask({ kind: "status" })).status.kill_switch === true, 10000, "kill switch on");
      const report = (await callBinding(tab.page, "veltoReportText")).data.text;
      assert.match(report, /^Velto VPN для Windows /);
      assert.match(report, /\nПочта: demo@velto\.test\n/);
      assert.match(report, /\nЖурнал подключения:\n/);
      await tab.page.click("#kill-switch");
      await until(async () => (await world.ask({ kind: "status" })).status.kill_switch === false, 10000, "kill switch off");
      assertClean(tab);
    });

    await t.test("a backend 401 leads to the sign-in screen", async () => {
      const requests = await world.backendRequests();
      const auth = requests.map((r) => r.headers.Authorization || "").filter(Boolean).pop();
      await fetch(world.apiOrigin, world.backendCa, "/__revoke?token=" + encodeURIComponent(auth.replace(/^Bearer /, "")));
      await tab.page.reload();
      await waitScreen(tab.page, "signin");
      assert.equal((await callBinding(tab.page, "veltoAccount")).data.signedIn, false);
      assertClean(tab);
    });

    await t.test("a PIN locks the page at the next start", async () => {
      assert.equal((await callBinding(tab.page, "veltoSetPin", "2580", "")).data.ok, true);
      await world.stopDesktop();
      const url = await world.startDesktop();
      await tab.context.close();
      tab = await openTab(browser, url);
      await waitScreen(tab.page, "lock");
      // The fourth digit opens the page by itself.
      await tab.page.fill("#lock-code", "2580");
      await waitScreen(tab.page, "signin");
      assertClean(tab);
    });
  } finally {
    if (tab) await tab.context.close().catch(() => {});
    await browser.close();
    await world.close();
  }
});

function fetch(origin, ca, pathAndQuery) {
  const https = require("node:https");
  const fs = require("node:fs");
  return new Promise((resolve, reject) => {
    const req = https.request(origin + pathAndQuery, { method: "POST", ca: fs.readFileSync(ca) }, (res) => {
      res.resume();
      res.on("end", resolve);
    });
    req.on("error", reject);
    req.end();
  });
}
