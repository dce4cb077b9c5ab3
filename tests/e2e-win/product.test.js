// The Windows programs end to end under Wine: the service in debug mode and
// the desktop program serving its page to Chromium, over the named pipe,
// against the stand-in backend and v2ray.
"use strict";
const assert = require("node:assert/strict");
const test = require("node:test");
const { until, viaProxy } = require("../e2e/world");
const { openBrowser, openTab, waitScreen, callBinding, assertClean } = require("../e2e/browser");
const { WineWorld } = require("./wine_world");

const EMAIL = "demo@velto.test";

test("the Windows programs end to end under Wine", async (t) => {
  const world = await new WineWorld().open();
  const browser = await openBrowser();
  let tab;
  try {
    await t.test("the page finds the service over the named pipe and signs in", async () => {
      await world.startService();
      const url = await world.startDesktop();
      tab = await openTab(browser, url);
      await waitScreen(tab.page, "signin", 60000);
      assert.deepEqual(await callBinding(tab.page, "veltoRequestCode", EMAIL), { data: { sent: true } });
      const verified = await callBinding(tab.page, "veltoVerify", EMAIL, "123456");
      assert.ok(Array.isArray(verified.data.nodes), JSON.stringify(verified));
      await tab.page.reload();
      await waitScreen(tab.page, "home", 30000);
      assertClean(tab);
    });

    await t.test("connect in proxy mode: a download through the proxy, the registry set and restored", async () => {
      // What the user had before: no proxy in use and an address typed in once.
      world.putInternetSettings({ ProxyEnable: 0, ProxyServer: "10.1.2.3:3128" });
      const prefs = (await callBinding(tab.page, "veltoPrefs")).data;
      await callBinding(tab.page, "veltoSetPrefs", JSON.stringify({ ...prefs, mode: "proxy" }));
      await tab.page.click("#hero-action");
      let last;
      const status = await until(async () => {
        last = (await callBinding(tab.page, "veltoStatus")).data;
        return last && last.phase === "on" ? last : null;
      }, 90000, "phase on").catch((e) => {
        // What the service said is what explains a connection that never came.
        throw new Error(`${e.message}; last status ${JSON.stringify(last)}; service:\n${world.service.output.slice(-4000)}`);
      });
      assert.equal(status.mode, "proxy");
      const body = await viaProxy(status.proxy_addr, `http://127.0.0.1:${world.webPort}/hello`);
      assert.equal(body, "через туннель");
      const set = await until(() => {
        const s = world.internetSettings();
        return s && s.ProxyEnable === 1 && s.ProxyServer === status.proxy_addr ? s : null;
      }, 15000, "the proxy in the registry");
      assert.equal(set.ProxyOverride, "<local>;localhost;127.*;10.*;172.16.*;192.168.*");

      await tab.page.waitForSelector("#hero.on");
      await tab.page.click("#hero-action");
      const restored = await until(() => {
        const s = world.internetSettings();
        return s && s.ProxyEnable === 0 ? s : null;
      }, 15000, "the user's values back in the registry");
      assert.equal(restored.ProxyServer, "10.1.2.3:3128");
      assert.equal(restored.ProxyOverride, undefined);
      assertClean(tab);
    });
  } finally {
    if (tab) await tab.context.close().catch(() => {});
    await browser.close();
    await world.close();
  }
});
