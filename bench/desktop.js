// The desktop program in its browser host, on the whole product on loopback
// (tests/e2e/world.js): time from the program's start to the home screen
// showing the service's status, and the program's resident memory while the
// page polls the status once a second for DESKTOP_MINUTES (10 when unset),
// sampled every minute.
"use strict";
const fs = require("node:fs");
const { World } = require("../tests/e2e/world");
const { openBrowser, openTab, waitScreen, callBinding } = require("../tests/e2e/browser");

const rssKiB = (pid) => Number((fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+)/m) || [])[1]);

async function main() {
  const minutes = Number(process.env.DESKTOP_MINUTES || 10);
  const world = await new World().open();
  const browser = await openBrowser();
  try {
    await world.startService();
    // Sign in once, so that the measured start goes all the way to home.
    let tab = await openTab(browser, await world.startDesktop());
    await waitScreen(tab.page, "signin");
    await callBinding(tab.page, "veltoRequestCode", "demo@velto.test");
    await callBinding(tab.page, "veltoVerify", "demo@velto.test", "123456");
    await tab.context.close();
    await world.stopDesktop();

    const started = process.hrtime.bigint();
    const url = await world.startDesktop();
    const printed = process.hrtime.bigint();
    tab = await openTab(browser, url);
    await tab.page.waitForFunction(() => {
      const home = document.getElementById("screen-home");
      return home && !home.hidden && document.getElementById("status-text").textContent.trim() !== "";
    }, null, { timeout: 30000 });
    const shown = process.hrtime.bigint();
    console.log(`start to page address: ${Number(printed - started) / 1e6} ms`);
    console.log(`start to home with its status (page load included): ${Number(shown - started) / 1e6} ms`);

    const pid = world.desktop.pid;
    console.log(`RSS at home: ${rssKiB(pid)} KiB`);
    for (let m = 1; m <= minutes; m++) {
      await new Promise((r) => setTimeout(r, 60000));
      console.log(`RSS after ${m} min of 1 s polling: ${rssKiB(pid)} KiB`);
    }
    await tab.context.close();
  } finally {
    await browser.close();
    await world.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
