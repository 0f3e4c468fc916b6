// The page's localisation runtime, without the DOM: the catalogs, the choice
// of the page language, the texts of keys with their placeholders and
// plurals, and keyed texts from the back end. The page makes one localiser
// (i18n.js); tests make their own with the catalogs they need.

export const DEFAULT_LANGUAGE = "en";
export const LANGUAGE_ORDER = ["en", "ar", "es", "fr"];
export const KEYED_MARKER = "\uE000";
export const FIRST_STRONG_ISOLATE = "\u2068";
export const RIGHT_TO_LEFT_ISOLATE = "\u2067";
export const POP_DIRECTIONAL_ISOLATE = "\u2069";
export const LEFT_TO_RIGHT_ISOLATE = "\u2066";

// The characters that set the direction of a stretch of text: embeddings,
// overrides and isolates with their ends. In a title from an uploader they
// can make a name that ends in .exe read as one that ends in .txt; the page
// drops them from outside text.
const DIRECTION_CONTROLS = /[\u202a-\u202e\u2066-\u2069]/g;
const EMBEDDINGS_AND_OVERRIDES = /[\u202a-\u202e]/g;

// Outside text (a title, a file name, a passage) without direction controls.
export function without_direction_controls(text) {
  return String(text ?? "").replace(DIRECTION_CONTROLS, "");
}

// A value for a placeholder: no embedding or override ever, and isolates
// only where each one is closed inside the value (the page's own texts), so
// that nothing in it reaches past the isolate the value is put in.
function contained(text) {
  const plain = text.replace(EMBEDDINGS_AND_OVERRIDES, "");
  let depth = 0;
  for (const character of plain) {
    if (character >= "\u2066" && character <= "\u2068") depth += 1;
    else if (character === POP_DIRECTIONAL_ISOLATE && --depth < 0) break;
  }
  return depth === 0 ? plain : without_direction_controls(plain);
}

// Same names as the back end's placeholders: ASCII letters, digits and "_".
const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// "./i18n/fr.json" -> "fr".
export function catalog_code(file_name) {
  const base = String(file_name).split("/").pop();
  return (base.endsWith(".json") ? base.slice(0, -".json".length) : base).toLowerCase();
}

// The first character upper-cased by the rules of `language`, so that an
// error text the catalogs write in lower case reads as a sentence.
export function capitalise_first(text, language) {
  if (!text) return text;
  const first = String.fromCodePoint(text.codePointAt(0));
  let upper;
  try {
    upper = first.toLocaleUpperCase(language || undefined);
  } catch {
    upper = first.toUpperCase();
  }
  return upper + text.slice(first.length);
}

// catalog_files: file name -> catalog (a flat object of key -> template), the
// catalogs at hand from the start. languages: code -> the "meta." texts of a
// language whose catalog comes later, through add_catalog (the page loads a
// catalog only when it shows that language).
// browser_languages: the web view's preferred languages, most preferred first.
export function make_localiser({ catalog_files = {}, languages = {}, browser_languages = () => [] }) {
  // Every language offered, with its catalog or, until that is loaded, its
  // "meta." texts; and the catalogs loaded.
  const registry = new Map(Object.entries(languages));
  const loaded = new Map();
  const add_catalog = (code, catalog) => {
    registry.set(code, catalog);
    loaded.set(code, catalog);
  };
  for (const [file, catalog] of Object.entries(catalog_files)) add_catalog(catalog_code(file), catalog);

  let page = DEFAULT_LANGUAGE;
  let system_tags = [];
  const plural_rules = new Map();

  const own_text = (catalog, key) =>
    catalog && Object.hasOwn(catalog, key) && typeof catalog[key] === "string" ? catalog[key] : undefined;

  function language_info(code) {
    const catalog = registry.get(code);
    return {
      code,
      name: own_text(catalog, "meta.native_name") ?? code,
      dir: own_text(catalog, "meta.dir") === "rtl" ? "rtl" : "ltr",
    };
  }

  function interface_languages() {
    const rank = (code) => {
      const at = LANGUAGE_ORDER.indexOf(code);
      return at < 0 ? LANGUAGE_ORDER.length : at;
    };
    return [...registry.keys()]
      .sort((a, b) => rank(a) - rank(b) || (a < b ? -1 : a > b ? 1 : 0))
      .map(language_info);
  }

  const native_name = (code) => language_info(code).name;

  function set_page_language(code) {
    page = registry.has(code) ? code : DEFAULT_LANGUAGE;
    return page;
  }

  function set_system_language_tags(tags) {
    system_tags = Array.isArray(tags) ? [...tags] : [];
  }

  function language_from_system() {
    const tags = system_tags.length > 0 ? system_tags : browser_languages();
    for (const tag of tags) {
      const lower = String(tag ?? "").toLowerCase();
      if (registry.has(lower)) return lower;
      const primary = lower.split("-")[0];
      if (registry.has(primary)) return primary;
    }
    return DEFAULT_LANGUAGE;
  }

  function resolve_language(choice) {
    const code = String(choice ?? "").trim().toLowerCase();
    return registry.has(code) ? code : language_from_system();
  }

  function lookup_text(key) {
    return own_text(loaded.get(page), key) ?? own_text(loaded.get(DEFAULT_LANGUAGE), key);
  }

  // Every inserted value is isolated, so that a Latin title, a link or a
  // number keeps its own order inside the sentence, and an Arabic title its
  // own inside an English one. An outside value reads in the direction of
  // its first strong character; a keyed text is a sentence of the page
  // language, so it reads in the page's direction whatever it begins with
  // (a first-strong isolate would look past its own isolated arguments and,
  // finding no letter, lay it out left to right).
  function fill_placeholders(template, args) {
    if (args === undefined || args === null) return template;
    const page_isolate = language_info(page).dir === "rtl" ? RIGHT_TO_LEFT_ISOLATE : LEFT_TO_RIGHT_ISOLATE;
    return template.replace(PLACEHOLDER, (whole, name) => {
      if (!Object.hasOwn(args, name)) return whole;
      const value = args[name];
      const raw = value === null || value === undefined ? value : String(value);
      const text = decode_keyed(raw);
      const keyed = typeof raw === "string" && raw.startsWith(KEYED_MARKER) && text !== raw;
      return (keyed ? page_isolate : FIRST_STRONG_ISOLATE) + (keyed ? text : contained(text)) + POP_DIRECTIONAL_ISOLATE;
    });
  }

  function text_of(key, args) {
    const template = lookup_text(key);
    return template === undefined ? key : fill_placeholders(template, args);
  }

  function plural_category(n) {
    let rules = plural_rules.get(page);
    if (!rules) {
      try {
        rules = new Intl.PluralRules(page);
      } catch {
        rules = { select: () => "other" };
      }
      plural_rules.set(page, rules);
    }
    return rules.select(n);
  }

  function plural_text(key, n, args) {
    const template = lookup_text(`${key}.${plural_category(n)}`) ?? lookup_text(`${key}.other`);
    if (template === undefined) return key;
    return fill_placeholders(template, { ...(args ?? {}), n: String(n) });
  }

  function decode_keyed(value) {
    if (value === null || value === undefined) return "";
    const text = String(value);
    if (!text.startsWith(KEYED_MARKER)) return text;
    let parsed;
    try {
      parsed = JSON.parse(text.slice(KEYED_MARKER.length));
    } catch {
      return text;
    }
    if (parsed === null || typeof parsed !== "object" || typeof parsed.k !== "string") return text;
    const args = {};
    if (parsed.v !== null && typeof parsed.v === "object")
      for (const [name, member] of Object.entries(parsed.v)) args[name] = String(member);
    return text_of(parsed.k, args);
  }

  function error_text(failure) {
    return decode_keyed(failure instanceof Error ? failure.message : String(failure));
  }

  // The entries of both language menus: follow the system, then each language.
  function language_menu_choices() {
    const follow = {
      code: "",
      label: text_of("language.follow_system", { language: native_name(language_from_system()) }),
      tag: null,
    };
    return [follow, ...interface_languages().map((info) => ({ code: info.code, label: info.name, tag: info.code }))];
  }

  return {
    page_language: () => page,
    direction: () => language_info(page).dir,
    has_language: (code) => registry.has(code),
    has_catalog: (code) => loaded.has(code),
    add_catalog,
    language_info,
    interface_languages,
    native_name,
    set_page_language,
    set_system_language_tags,
    language_from_system,
    resolve_language,
    lookup_text,
    fill_placeholders,
    text_of,
    plural_text,
    decode_keyed,
    error_text,
    language_menu_choices,
  };
}
