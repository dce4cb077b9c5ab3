"use strict";
// The window host treats the title strip as the window's caption except for a
// strip at its right end, which it leaves to the page: 162 pixels at 96 DPI,
// in every direction of text. The page's three window buttons must lie
// wholly inside that strip, or part of them drags the window instead of
// being clicked.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

const CAPTION_HEIGHT = 44;
const BUTTON_STRIP = 162;

let env;
before(async () => {
  env = await h.launch();
});
after(() => env.close());

async function buttonBoxes(page) {
  return page.evaluate(() =>
    ["win-min", "win-max", "win-close"].map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { id, left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    }));
}

for (const { name, lang, dir } of [
  { name: "left to right", lang: "ru-RU", dir: "ltr" },
  { name: "right to left", lang: "ar-SA", dir: "rtl" },
]) {
  test(`window buttons sit in the strip the window host leaves to the page (${name})`, async () => {
    for (const width of [640, 720, 1080]) {
      const p = await h.openPage(env, {
        setup: (fake, arg) => { fake.systemLang = arg; },
        arg: lang,
        viewport: { width, height: 600 },
      });
      await h.waitScreen(p.page, "home");
      assert.equal(await p.page.getAttribute("html", "dir"), dir);
      for (const chrome of ["normal", "max"]) {
        await p.page.evaluate((state) => veltoSetChrome(state), chrome);
        // Maximised, the window's top edge lies 8 pixels above the page.
        const inset = chrome === "max" ? 8 : 0;
        for (const box of await buttonBoxes(p.page)) {
          const where = `${box.id} at ${width} px, ${chrome}: ${JSON.stringify(box)}`;
          assert.ok(box.left >= width - BUTTON_STRIP, `outside the button strip: ${where}`);
          assert.ok(box.right <= width, `beyond the window: ${where}`);
          assert.ok(box.top + inset < CAPTION_HEIGHT, `below the caption: ${where}`);
        }
      }
      // In order, whatever the direction: minimise, maximise, close.
      const boxes = await buttonBoxes(p.page);
      assert.ok(boxes[0].left < boxes[1].left && boxes[1].left < boxes[2].left);
      await p.close();
    }
  });
}
