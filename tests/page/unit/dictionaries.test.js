// The dictionaries against the Russian one. The page falls back to Russian key by key, so a
// missing key, a lost "%1$d" or an empty text never breaks anything visibly: it shows up as a
// half-translated screen or a number that silently disappears. These checks catch that here.
"use strict";
const { test, describe } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const folder = path.join(__dirname, "../../../ui/assets/i18n");
const strictUtf8 = new TextDecoder("utf-8", { fatal: true });

// Decoding strictly turns a file saved in a legacy code page into an error instead of mojibake;
// a U+FFFD that is already in the text means an editor replaced bytes it could not read.
function readJson(file) {
  const text = strictUtf8.decode(fs.readFileSync(path.join(folder, file)));
  assert.ok(!text.includes("\uFFFD"), `${file} holds a replacement character`);
  return { text, value: JSON.parse(text) };
}

const placeholders = (text) => (text.match(/%\d\$[sd]/g) || []).sort().join(" ");

// The product and its Windows service are named the same way in every language.
const fixedNames = ["Velto VPN", "VeltoVPN"];

const ru = readJson("ru.json").value;
const russianKeys = Object.keys(ru);
const dictionaryFiles = fs.readdirSync(folder).filter((name) => name.endsWith(".json") && name !== "index.json").sort();

test("index.json lists exactly the dictionaries present", () => {
  const listed = readJson("index.json").value.map((language) => language.code);
  const present = dictionaryFiles.map((name) => name.slice(0, -".json".length));
  assert.equal(new Set(listed).size, listed.length, "a language is listed twice");
  assert.deepEqual(
    { withoutFile: listed.filter((code) => !present.includes(code)), unlisted: present.filter((code) => !listed.includes(code)) },
    { withoutFile: [], unlisted: [] });
});

describe("every dictionary matches ru.json", () => {
  for (const file of dictionaryFiles) {
    test(file, () => {
      const { text, value: dict } = readJson(file);
      const keys = Object.keys(dict);
      // JSON.parse keeps only the last of two equal keys, so count the keys in the text itself:
      // the strings, taken one after another, that a colon follows
      const keysInText = [...text.matchAll(/"(?:[^"\\]|\\.)*"(\s*:)?/g)].filter((match) => match[1]).length;
      assert.equal(keysInText, keys.length, "a key appears twice");
      assert.deepEqual(russianKeys.filter((key) => !Object.hasOwn(dict, key)), [], "keys missing");
      assert.deepEqual(keys.filter((key) => !Object.hasOwn(ru, key)), [], "keys that ru.json does not have");
      assert.deepEqual(keys, [...keys].sort(), "keys out of alphabetical order");

      const faults = [];
      for (const key of russianKeys) {
        const wording = dict[key];
        if (typeof wording !== "string" || wording.trim() === "") {
          faults.push(`${key}: empty`);
          continue;
        }
        if (placeholders(wording) !== placeholders(ru[key])) {
          faults.push(`${key}: placeholders "${placeholders(wording)}", Russian has "${placeholders(ru[key])}"`);
        }
        for (const name of fixedNames) {
          if (ru[key].includes(name) && !wording.includes(name)) faults.push(`${key}: "${name}" is missing`);
        }
      }
      assert.deepEqual(faults, []);
    });
  }
});
