// The page's localisation runtime, on the real catalogs and on small ones
// made for a case.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";
import { capitalise_first, catalog_code, make_localiser, without_direction_controls } from "../../ui/js/localise.js";

const I18N = new URL("../../src/i18n/", import.meta.url);
const REAL = Object.fromEntries(
  ["ar", "en", "es", "fr"].map((code) => [`./i18n/${code}.json`, JSON.parse(readFileSync(new URL(`${code}.json`, I18N)))]),
);

const FSI = "\u2068";
const RLI = "\u2067";
const LRI = "\u2066";
const PDI = "\u2069";
const keyed = (k, v) => "\uE000" + JSON.stringify(v ? { k, v } : { k });

function localiser({ files = REAL, browser = ["en-US"], page = "en" } = {}) {
  const made = make_localiser({ catalog_files: files, browser_languages: () => browser });
  made.set_page_language(page);
  return made;
}

describe("catalog codes", () => {
  test("come from the file name, lower-cased", () => {
    for (const [file, code] of [
      ["./i18n/ar.json", "ar"],
      ["i18n/FR.json", "fr"],
      ["en.json", "en"],
      ["./deep/path/es.JSON", "es.json"],
    ])
      assert.equal(catalog_code(file), code, file);
  });

  test("order the languages en, ar, es, fr, then the rest by code", () => {
    const files = { ...REAL, "./i18n/de.json": { "meta.native_name": "Deutsch" }, "./i18n/ca.json": {} };
    const made = localiser({ files });
    assert.deepEqual(
      made.interface_languages().map((info) => [info.code, info.name, info.dir]),
      [
        ["en", "English", "ltr"],
        ["ar", "العربية", "rtl"],
        ["es", "Español", "ltr"],
        ["fr", "Français", "ltr"],
        ["ca", "ca", "ltr"],
        ["de", "Deutsch", "ltr"],
      ],
    );
  });
});

describe("language resolution", () => {
  const cases = [
    // [saved choice, system tags, browser languages, page language]
    ["", ["fr-CA", "en-US"], ["es"], "fr"],
    ["", ["pt-BR", "de"], ["fr"], "en"],
    ["", ["fr_FR"], ["es"], "en"],
    ["", [], ["es-MX", "fr"], "es"],
    ["", [], [undefined], "en"],
    ["", [], ["AR-EG"], "ar"],
    ["", ["zh-Hant-TW", "ar-SA"], [], "ar"],
    ["ar", ["fr"], ["fr"], "ar"],
    ["  FR ", [], ["en"], "fr"],
    ["de", ["es-ES"], ["fr"], "es"],
    ["de", [], ["fr"], "fr"],
    ["ar-EG", [], ["es"], "es"],
  ];
  for (const [choice, system, browser, expected] of cases) {
    test(`choice ${JSON.stringify(choice)}, system ${JSON.stringify(system)}, browser ${JSON.stringify(browser)}: ${expected}`, () => {
      const made = localiser({ browser });
      made.set_system_language_tags(system);
      assert.equal(made.resolve_language(choice), expected);
    });
  }

  test("a code without a catalog makes the page English", () => {
    const made = localiser();
    assert.equal(made.set_page_language("de"), "en");
    assert.equal(made.page_language(), "en");
    assert.equal(made.set_page_language("ar"), "ar");
    assert.equal(made.direction(), "rtl");
  });
});

describe("texts", () => {
  test("of a key: the page language, else English, else the key itself", () => {
    const files = {
      "en.json": { "a.both": "both en", "a.only_en": "only en", "meta.dir": "ltr" },
      "fr.json": { "a.both": "les deux", "meta.dir": "ltr" },
    };
    const made = localiser({ files, page: "fr" });
    assert.equal(made.text_of("a.both"), "les deux");
    assert.equal(made.text_of("a.only_en"), "only en");
    assert.equal(made.text_of("a.missing"), "a.missing");
    assert.equal(made.text_of("a.missing", { x: "1" }), "a.missing");
    // Names of the object prototype are not keys.
    assert.equal(made.text_of("constructor"), "constructor");
    assert.equal(made.text_of("__proto__"), "__proto__");
  });

  test("placeholders: filled when given, left as written when not", () => {
    const made = localiser();
    const iso = (text) => `${FSI}${text}${PDI}`;
    const cases = [
      ["{a} and {b}", { a: "1" }, `${iso("1")} and {b}`],
      ["{a} and {b}", undefined, "{a} and {b}"],
      ["{a} and {b}", {}, "{a} and {b}"],
      ["{a{b}", { a: "x", b: "y" }, `{a${iso("y")}`],
      ["{ a } {a-b} {é}", { a: "x", "a-b": "y", é: "z" }, "{ a } {a-b} {é}"],
      ["{n}", { n: 0 }, iso("0")],
      ["{a}", { a: "$& $1 {b}", b: "no" }, iso("$& $1 {b}")],
      ["{toString}", {}, "{toString}"],
      ["{a}", { a: null }, iso("")],
    ];
    for (const [template, args, expected] of cases)
      assert.equal(made.fill_placeholders(template, args), expected, `${template} with ${JSON.stringify(args)}`);
  });

  test("every inserted value is isolated, in every language", () => {
    const made = localiser({ page: "ar" });
    assert.equal(made.text_of("language.save_failed", { error: "disk full" }), `تعذّر حفظ اختيار اللغة: ${FSI}disk full${PDI}`);
    assert.equal(made.fill_placeholders("{a}-{b}", { a: "x", b: "y" }), `${FSI}x${PDI}-${FSI}y${PDI}`);
    assert.equal(made.fill_placeholders("{a}", undefined), "{a}", "nothing to isolate without arguments");
    for (const code of ["en", "es", "fr"]) {
      made.set_page_language(code);
      assert.ok(made.text_of("language.save_failed", { error: "disk full" }).endsWith(`${FSI}disk full${PDI}`), code);
    }
    made.set_page_language("en");
    assert.equal(made.text_of("language.save_failed", { error: "disk full" }), `Could not save the language choice: ${FSI}disk full${PDI}`);
  });

  test("an outside value can reorder nothing outside itself, nor its own letters by an override", () => {
    const made = localiser();
    const RLO = "\u202e";
    const cases = [
      // [value, as inserted between the isolate's ends]
      [`${RLO}exe.txt`, "exe.txt"],
      [`a\u202ab\u202bc\u202cd\u202de`, "abcde"],
      // Closed isolates, as the page's own texts hold them, stay.
      [`attempt ${FSI}2${PDI} of ${FSI}5${PDI}`, `attempt ${FSI}2${PDI} of ${FSI}5${PDI}`],
      [`${RLI}x${PDI}`, `${RLI}x${PDI}`],
      // One left open, or a closing one too many, would reach past the value.
      [`${FSI}open`, "open"],
      [`x${PDI}y${FSI}`, "xy"],
    ];
    for (const [value, inside] of cases)
      assert.equal(made.fill_placeholders("[{v}]", { v: value }), `[${FSI}${inside}${PDI}]`, JSON.stringify(value));
    assert.equal(without_direction_controls(`${RLO}exe.txt ${LRI}a${PDI} \u200fb`), "exe.txt a \u200fb", "marks stay");
    assert.equal(without_direction_controls(null), "");
  });
});

describe("plurals", () => {
  // A family with every category, so that each choice shows.
  const family = (tag) =>
    Object.fromEntries(["zero", "one", "two", "few", "many", "other"].map((category) => [`f.${category}`, `${tag}:${category}:{n}`]));
  const files = Object.fromEntries(["ar", "en", "es", "fr"].map((code) => [`${code}.json`, family(code)]));
  files["ar.json"]["meta.dir"] = "rtl";

  const cases = {
    en: [[0, "other"], [1, "one"], [2, "other"], [21, "other"]],
    ar: [[0, "zero"], [1, "one"], [2, "two"], [3, "few"], [10, "few"], [11, "many"], [99, "many"], [100, "other"], [102, "other"]],
    es: [[0, "other"], [1, "one"], [2, "other"], [1000000, "many"]],
    fr: [[0, "one"], [1, "one"], [2, "other"], [1000000, "many"]],
  };
  for (const [code, rows] of Object.entries(cases))
    test(`${code} picks its own category`, () => {
      const made = localiser({ files, page: code });
      for (const [n, category] of rows) {
        const text = made.plural_text("f", n);
        const digits = `${FSI}${n}${PDI}`;
        assert.equal(text, `${code}:${category}:${digits}`, `n = ${n}`);
      }
    });

  test("a category the language lacks falls back to English's, then to other", () => {
    const made = localiser({
      files: {
        "en.json": { "f.one": "en one {n}", "f.other": "en other {n}", "g.other": "g other {n}" },
        "ar.json": { "meta.dir": "rtl", "f.other": "ar other {n}" },
      },
      page: "ar",
    });
    assert.equal(made.plural_text("f", 1), `en one ${FSI}1${PDI}`);
    assert.equal(made.plural_text("f", 2), `ar other ${FSI}2${PDI}`);
    assert.equal(made.plural_text("g", 0), `g other ${FSI}0${PDI}`);
    assert.equal(made.plural_text("h", 3), "h");
  });

  test("the real catalogs: search.count in English and Arabic, with other arguments kept", () => {
    const made = localiser();
    assert.match(made.plural_text("search.count", 1), /^\u20681\u2069 place in your notes\./);
    assert.match(made.plural_text("search.count", 0), /^\u20680\u2069 places in your notes\./);
    made.set_page_language("ar");
    assert.equal(made.plural_text("search.count", 0), "لا مواضع في ملاحظاتك.");
    assert.match(made.plural_text("search.count", 2), /^موضعان/);
    assert.equal(
      made.plural_text("status.failed", 3, { reason: "x" }),
      `فشل بعد ${FSI}3${PDI} محاولات: ${FSI}x${PDI}`,
    );
  });
});

describe("keyed texts", () => {
  const files = {
    "en.json": { "k.plain": "plain", "k.wrap": "outer: {inner}", "k.arg": "arg {x}" },
    "fr.json": { "k.wrap": "dehors : {inner}", "k.arg": "arg {x}" },
    "ar.json": { "meta.dir": "rtl", "k.wrap": "خارج: {inner}", "k.arg": "وسيط {x}" },
  };

  test("render in the page language, nested ones too", () => {
    const made = localiser({ files, page: "fr" });
    const text = keyed("k.wrap", { inner: keyed("k.arg", { x: "7" }) });
    assert.equal(made.decode_keyed(text), `dehors : ${LRI}arg ${FSI}7${PDI}${PDI}`);
    made.set_page_language("en");
    assert.equal(made.decode_keyed(text), `outer: ${LRI}arg ${FSI}7${PDI}${PDI}`);
    made.set_page_language("ar");
    assert.equal(made.decode_keyed(text), `خارج: ${RLI}وسيط ${FSI}7${PDI}${PDI}`);
  });

  test("in Arabic a keyed argument reads right to left even when it holds only arguments", () => {
    // A first-strong isolate looks past nested isolates: around "{context}: {error}"
    // it would find no letter and lay the sentence out left to right, so the
    // Arabic context would land on the left of the English detail.
    const made = localiser({ page: "ar" });
    const context = keyed("err.transcript.watch_page_fetch");
    const detail = "error sending request for url (https://www.youtube.com/watch?v=a): Could not resolve host";
    const error = keyed("err.net.offline", { detail });
    const reason = keyed("err.transport", { context, error });
    const shown = made.text_of("status.retrying", { when: "20 ث", attempt: "المحاولة 1 من 5", reason });
    const transport = `${RLI}${RLI}تعذّر جلب صفحة الفيديو${PDI}: ${RLI}يبدو أنه لا يوجد اتصال بالإنترنت. التفاصيل: ${FSI}${detail}${PDI}${PDI}${PDI}`;
    assert.ok(shown.endsWith(transport), shown);
    made.set_page_language("en");
    assert.equal(
      made.decode_keyed(reason),
      `${LRI}watch page fetch failed${PDI}: ${LRI}no internet connection, it seems. Details: ${FSI}${detail}${PDI}${PDI}`,
    );
  });

  test("anything that is not a keyed text shows as it came", () => {
    const made = localiser({ files });
    const cases = [
      [null, ""],
      [undefined, ""],
      ["", ""],
      ["plain text", "plain text"],
      [42, "42"],
      ["\uE000not json", "\uE000not json"],
      ["\uE000{\"k\": 5}", "\uE000{\"k\": 5}"],
      ["\uE000[\"k.plain\"]", "\uE000[\"k.plain\"]"],
      ["\uE000null", "\uE000null"],
      [keyed("k.plain"), "plain"],
      [keyed("k.nowhere"), "k.nowhere"],
      [keyed("k.arg", {}), "arg {x}"],
      [keyed("k.arg", { x: 1.5 }), `arg ${FSI}1.5${PDI}`],
      [" " + keyed("k.plain"), " " + keyed("k.plain")],
    ];
    for (const [value, expected] of cases) assert.equal(made.decode_keyed(value), expected, JSON.stringify(value));
  });

  test("error_text reads an Error's message, or the failure itself", () => {
    const made = localiser({ files });
    assert.equal(made.error_text(new Error(keyed("k.plain"))), "plain");
    assert.equal(made.error_text(keyed("k.arg", { x: "y" })), `arg ${FSI}y${PDI}`);
    assert.equal(made.error_text("Command x not found"), "Command x not found");
    assert.equal(made.error_text(new TypeError("Failed to fetch")), "Failed to fetch");
  });
});

describe("language menus", () => {
  test("follow the system names the system's language in its own name, in the page's words", () => {
    const made = localiser({ browser: ["en-GB"], page: "fr" });
    assert.deepEqual(made.language_menu_choices(), [
      { code: "", label: `Suivre le système (${FSI}English${PDI})`, tag: null },
      { code: "en", label: "English", tag: "en" },
      { code: "ar", label: "العربية", tag: "ar" },
      { code: "es", label: "Español", tag: "es" },
      { code: "fr", label: "Français", tag: "fr" },
    ]);
    made.set_system_language_tags(["ar-EG"]);
    made.set_page_language("en");
    assert.equal(made.language_menu_choices()[0].label, `Follow system (${FSI}العربية${PDI})`);
  });
});

// The page knows every language from the start but loads a catalog only
// when it shows that language.
describe("catalogs loaded one at a time", () => {
  const META = Object.fromEntries(
    Object.entries(REAL).map(([file, catalog]) => [
      catalog_code(file),
      { "meta.native_name": catalog["meta.native_name"], "meta.dir": catalog["meta.dir"] },
    ]),
  );

  test("the languages, their menus and the choice of one need no catalog", () => {
    const made = make_localiser({ languages: META, browser_languages: () => ["ar-EG"] });
    assert.deepEqual(
      made.interface_languages().map((info) => [info.code, info.name, info.dir]),
      [
        ["en", "English", "ltr"],
        ["ar", "العربية", "rtl"],
        ["es", "Español", "ltr"],
        ["fr", "Français", "ltr"],
      ],
    );
    assert.equal(made.resolve_language(""), "ar");
    assert.equal(made.resolve_language("fr"), "fr");
    assert.ok(!made.has_catalog("ar"));
    // Without its catalog a key shows as itself.
    assert.equal(made.text_of("tab.captions"), "tab.captions");

    made.add_catalog("ar", REAL["./i18n/ar.json"]);
    assert.ok(made.has_catalog("ar"));
    assert.equal(made.set_page_language("ar"), "ar");
    assert.equal(made.direction(), "rtl");
    assert.equal(made.text_of("tab.captions"), "ترجمات فقط");
    assert.deepEqual(made.language_menu_choices()[0], {
      code: "",
      label: `حسب النظام (${FSI}العربية${PDI})`,
      tag: null,
    });
  });

  // Every catalog holds every English key, so a page with its own catalog
  // alone says exactly what a page with all four says.
  test("one catalog gives the same texts as all four, for every key, plural and keyed text", () => {
    const every_key = [...new Set(Object.values(REAL).flatMap((catalog) => Object.keys(catalog)))];
    const families = [...new Set(every_key.map((key) => key.replace(/\.(zero|one|two|few|many|other)$/, "")))];
    const args = { error: "x", language: "English", n: "3", name: "نص", title: "T", reason: "r" };
    for (const [file, catalog] of Object.entries(REAL)) {
      const code = catalog_code(file);
      const all = localiser({ page: code });
      const alone = make_localiser({ languages: META, browser_languages: () => ["en-US"] });
      alone.add_catalog(code, catalog);
      alone.set_page_language(code);
      for (const key of [...every_key, "no.such.key"]) {
        assert.equal(alone.text_of(key, args), all.text_of(key, args), `${code} ${key}`);
        assert.equal(alone.decode_keyed(keyed(key, args)), all.decode_keyed(keyed(key, args)), `${code} keyed ${key}`);
      }
      for (const family of families)
        for (const n of [0, 1, 2, 3, 11, 100, 1000000])
          assert.equal(alone.plural_text(family, n, args), all.plural_text(family, n, args), `${code} ${family} ${n}`);
      assert.deepEqual(alone.language_menu_choices(), all.language_menu_choices(), code);
    }
  });
});

describe("capitalise_first", () => {
  test("upper-cases the first character only, by the language's rules", () => {
    const cases = [
      ["nothing to queue", "en", "Nothing to queue"],
      ["", "en", ""],
      ["élan", "fr", "Élan"],
      ["istanbul", "tr", "İstanbul"],
      ["𝑥 stays", "en", "𝑥 stays"],
      ["لا شيء", "ar", "لا شيء"],
      ["\u2068x\u2069", "ar", "\u2068x\u2069"],
      ["abc", "not a tag!", "Abc"],
    ];
    for (const [text, language, expected] of cases) assert.equal(capitalise_first(text, language), expected, text);
  });
});
