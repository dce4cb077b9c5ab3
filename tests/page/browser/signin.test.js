"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

let env;
before(async () => {
  env = await h.launch();
});
after(() => env.close());

const signedOut = (fake, states) => {
  fake.signedIn = false;
  fake.pollStates = states || [];
};

test("the e-mail button follows the at sign", async () => {
  const p = await h.openPage(env, { setup: signedOut });
  await h.waitScreen(p.page, "signin");
  assert.equal(await p.page.isDisabled("#get-link"), true);
  await p.page.fill("#email", "a@");
  assert.equal(await p.page.isDisabled("#get-link"), false);
  await p.page.fill("#email", "a");
  assert.equal(await p.page.isDisabled("#get-link"), true);
  await p.close();
});

test("the e-mail link wait ends in home when the link is confirmed", async () => {
  const p = await h.openPage(env, { setup: signedOut, arg: ["wait", "ok"], clock: true });
  await h.waitScreen(p.page, "signin");
  await p.page.fill("#email", "  anna@example.com ");
  await p.page.press("#email", "Enter");
  await h.waitScreen(p.page, "wait");
  assert.equal(await h.text(p.page, "wait-text"), "Отправили письмо на anna@example.com. Нажмите в нём ссылку — приложение войдёт само.");
  await p.page.clock.runFor(2000);
  assert.equal(await h.visibleScreen(p.page), "wait");
  await p.page.clock.runFor(2000);
  await h.waitScreen(p.page, "home");
  assert.deepEqual(await p.fake((f) => f.callsOf("veltoPollLink")), [["poll-1", "anna@example.com"], ["poll-1", "anna@example.com"]]);
  assert.ok((await p.fake((f) => f.log)).includes("вход подтверждён"));
  await p.close();
});

test("the wait gives up after 16 minutes, asking again after failed polls", async () => {
  const p = await h.openPage(env, {
    setup: (fake) => {
      fake.signedIn = false;
      fake.fail("veltoTgPoll", "network", 3);
    },
    clock: true,
  });
  await h.waitScreen(p.page, "signin");
  await p.page.click("#tg-sign-in");
  await h.waitScreen(p.page, "wait");
  assert.equal(await h.text(p.page, "wait-text"), "Подтвердите вход в боте Velto VPN — приложение войдёт само.");
  assert.deepEqual(await p.fake((f) => f.opened), ["https://t.me/velto_bot?start=abc"]);
  await p.page.clock.runFor(15 * 60 * 1000);
  assert.equal(await h.visibleScreen(p.page), "wait");
  assert.equal(await h.text(p.page, "wait-error"), "", "failed polls are not shown");
  await p.page.clock.runFor(62 * 1000);
  await h.waitScreen(p.page, "signin");
  assert.equal(await h.text(p.page, "signin-error"), "Время на вход вышло. Нажмите кнопку ещё раз.");
  const polls = await p.fake((f) => f.callsOf("veltoTgPoll").length);
  assert.ok(polls >= 470 && polls <= 481, String(polls));
  await p.close();
});

test("a final state other than ok ends the wait early; back ends it at once", async () => {
  const p = await h.openPage(env, { setup: signedOut, arg: ["expired"], clock: true });
  await h.waitScreen(p.page, "signin");
  await p.page.fill("#email", "a@b.c");
  await p.page.click("#get-link");
  await h.waitScreen(p.page, "wait");
  await p.page.clock.runFor(2000);
  await h.waitScreen(p.page, "signin");
  await h.waitText(p.page, "signin-error", "Время на вход вышло");

  await p.page.click("#get-link");
  await h.waitScreen(p.page, "wait");
  await p.page.click("#wait-back");
  await h.waitScreen(p.page, "signin");
  const before = await p.fake((f) => f.callsOf("veltoPollLink").length);
  await p.page.clock.runFor(10000);
  assert.equal(await p.fake((f) => f.callsOf("veltoPollLink").length), before, "a dropped wait asks no more");
  await p.close();
});

test("the invitation screen", async () => {
  const p = await h.openPage(env, { setup: signedOut });
  await h.waitScreen(p.page, "signin");
  await p.page.click("#have-invite");
  await h.waitScreen(p.page, "invite");
  await p.page.fill("#invite", "  123456789  ");
  assert.equal(await p.page.isDisabled("#invite-join"), true);
  await p.page.fill("#invite", "1234567890");
  assert.equal(await p.page.isDisabled("#invite-join"), false);
  await p.fake((f) => f.fail("veltoJoinInvite", { error: "Приглашение уже использовано" }, 1));
  await p.page.click("#invite-join");
  await h.waitText(p.page, "invite-error", "Приглашение уже использовано");
  await p.page.click("#invite-join");
  await h.waitScreen(p.page, "home");
  await p.close();
});

test("an invitation link from the browser", async (t) => {
  await t.test("signs in by itself at start", async () => {
    const p = await h.openPage(env, { setup: (fake) => { fake.signedIn = false; fake.link = "veltovpn://join/TOKEN12345"; } });
    await h.waitScreen(p.page, "home");
    assert.deepEqual(await p.fake((f) => f.callsOf("veltoJoinInvite")), [["veltovpn://join/TOKEN12345"]]);
    await p.close();
  });

  await t.test("that fails shows the invitation screen with the link and the error", async () => {
    const p = await h.openPage(env, {
      setup: (fake) => {
        fake.signedIn = false;
        fake.link = "veltovpn://join/<b>bold</b>";
        fake.fail("veltoJoinInvite", { error: "<img src=x onerror=\"window.__owned=1\">" });
      },
    });
    await h.waitScreen(p.page, "invite");
    assert.equal(await p.page.inputValue("#invite"), "veltovpn://join/<b>bold</b>");
    assert.equal(await h.text(p.page, "invite-error"), "<img src=x onerror=\"window.__owned=1\">");
    assert.equal(await p.page.$$eval("#invite-error *", (n) => n.length), 0);
    assert.equal(await p.page.evaluate(() => window.__owned), undefined);
    await p.close();
  });

  await t.test("is dropped silently while signed in", async () => {
    const p = await h.openPage(env);
    await h.waitScreen(p.page, "home");
    await p.fake((f) => { f.link = "veltovpn://join/TOKEN12345"; });
    await p.page.evaluate(() => veltoLinkArrived());
    assert.equal(await h.visibleScreen(p.page), "home");
    assert.deepEqual(await p.fake((f) => f.callsOf("veltoJoinInvite")), []);
    await p.close();
  });
});

test("a signedOut answer from any call drops to the sign-in screen", async (t) => {
  const cases = [
    ["the configuration while home opens", (fake) => fake.fail("veltoConfig", "signedOut"), null],
    ["the connection", null, async (p) => {
      await p.fake((f) => f.fail("veltoConnect", "signedOut"));
      await p.page.click("#hero-action");
    }],
    ["the accesses page", null, async (p) => {
      await p.fake((f) => f.fail("veltoAccesses", "signedOut"));
      await p.page.click("#nav-devices");
    }],
  ];
  for (const [name, setup, act] of cases) {
    await t.test(name, async () => {
      const p = await h.openPage(env, { setup });
      if (act) {
        await h.waitText(p.page, "hero-place", "Германия");
        await act(p);
      }
      await h.waitScreen(p.page, "signin");
      assert.equal(await p.page.evaluate(() => state.config), null);
      await p.close();
    });
  }

  await t.test("and ends a running sign-in wait", async () => {
    const p = await h.openPage(env, { setup: signedOut, clock: true });
    await h.waitScreen(p.page, "signin");
    await p.page.fill("#email", "a@b.c");
    await p.page.click("#get-link");
    await h.waitScreen(p.page, "wait");
    await p.fake((f) => f.fail("veltoPollLink", "signedOut"));
    await p.page.clock.runFor(2000);
    await h.waitScreen(p.page, "signin");
    await p.page.clock.runFor(20000);
    assert.equal(await p.fake((f) => f.callsOf("veltoPollLink").length), 1);
    assert.equal(await h.text(p.page, "signin-error"), "");
    await p.close();
  });
});

test("a cancelled answer stays silent", async () => {
  const p = await h.openPage(env, { setup: (fake) => fake.fail("veltoConfig", "cancelled", 1) });
  await h.waitScreen(p.page, "home");
  await h.until(p.page, () => window.__fake.callsOf("veltoUpdate").length === 1, null, "home to finish opening");
  assert.equal(await h.text(p.page, "home-error"), "");
  await p.page.click("#nav-home");
  await h.waitText(p.page, "hero-place", "Германия");
  await p.fake((f) => f.fail("veltoSelectCountry", "cancelled", 1));
  await p.page.click("#locations .loc:nth-child(3)");
  await h.until(p.page, () => window.__fake.callsOf("veltoSelectCountry").length === 1);
  await p.fake((f) => f.fail("veltoConnect", "cancelled", 1));
  await p.page.click("#hero-action");
  await h.until(p.page, () => window.__fake.callsOf("veltoConnect").length === 1);
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(await h.text(p.page, "home-error"), "");
  assert.equal(await h.visibleScreen(p.page), "home");
  const log = await p.fake((f) => f.log);
  assert.ok(!log.some((line) => line.includes("Session changed")), log.join("\n"));
  await p.close();
});

test("an invitation that signs in during a wait ends the wait for good", async () => {
  const p = await h.openPage(env, { setup: signedOut, clock: true });
  await h.waitScreen(p.page, "signin");
  await p.page.fill("#email", "a@b.c");
  await p.page.click("#get-link");
  await h.waitScreen(p.page, "wait");
  await p.fake((f) => { f.link = "veltovpn://join/TOKEN12345"; });
  await p.page.evaluate(() => veltoLinkArrived());
  await h.waitScreen(p.page, "home");
  const polls = await p.fake((f) => f.callsOf("veltoPollLink").length);
  await p.page.clock.runFor(17 * 60 * 1000);
  assert.equal(await h.visibleScreen(p.page), "home");
  assert.equal(await h.text(p.page, "signin-error"), "");
  assert.equal(await p.fake((f) => f.callsOf("veltoPollLink").length), polls, "the wait asks no more");
  await p.close();
});

test("a wait answer without a state ends the wait", async () => {
  const p = await h.openPage(env, { setup: signedOut, clock: true });
  await h.waitScreen(p.page, "signin");
  await p.fake((f) => f.fail("veltoPollLink", { data: {} }, 1));
  await p.page.fill("#email", "a@b.c");
  await p.page.click("#get-link");
  await h.waitScreen(p.page, "wait");
  await p.page.clock.runFor(2000);
  await h.waitScreen(p.page, "signin");
  assert.equal(await h.visible(p.page, "signin-error"), true);
  await p.close();
});

test("a short invitation link that fails can be sent again as it is", async () => {
  const p = await h.openPage(env, { setup: (fake) => { fake.signedIn = false; fake.link = "veltovpn"; } });
  await h.waitScreen(p.page, "invite");
  assert.equal(await h.visible(p.page, "invite-error"), true);
  assert.equal(await p.page.isDisabled("#invite-join"), false);
  await p.close();
});
