// Takes the page's screenshots for the documentation through the test host,
// at the window's first size: the first look in English light, English dark
// and Arabic, then the settings panel, a search in the history tab, the
// distill tab and the API keys tab with a key stored and an editor open, in
// English and Arabic, light and dark; then the history tab with long titles
// (Latin and Arabic) and a link whose site could not be reached, under the
// tab row, in every language; and the browser fetcher tab with an extension
// polling, in English and Arabic, light and dark; and the distill road
// against the fake video site and providers: the consent card, then the
// filed row with the card that says the link is filed, in English and
// Arabic, light and dark; and the help panel, the tour's third step and the
// twin card, in English and Arabic, light and dark.
// usage: node tests/e2e/screenshots.mjs [output folder]   (default docs/screenshots)

import path from "node:path";
import { fileURLToPath } from "node:url";
import { launch_browser, open_page, start_host, until } from "./harness.mjs";
import { LONG_ARABIC_TITLE, LONG_LATIN_TITLE } from "./page_tools.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] ?? path.join(here, "../../docs/screenshots"));

// A vault holding the sample note.
async function sample_vault(host) {
  await host.invoke("set_vault_dir", { vaultDir: "/home/you/Vault/Clips" });
}
async function vault_with_sample_note(host) {
  await host.invoke("set_vault_dir", { vaultDir: path.join(host.home, "Vault") });
  await host.invoke("file_sample_note");
}
async function search_sample(page) {
  await page.click(".tab[data-tab='history']");
  await page.fill("#search-input", "local model");
  await page.press("#search-input", "Enter");
  await page.waitForSelector("#search-hits .search-hit");
}

// A key stored for one provider; the distill tab shows another, which has none.
async function one_key(host) {
  await host.invoke("set_vault_dir", { vaultDir: "/home/you/Vault/Clips" });
  await host.invoke("set_key", { provider: "anthropic", key: "sk-not-a-real-key" });
  await host.invoke("set_selection", { provider: "groq", model: "openai/gpt-oss-20b" });
}
async function show_distill(page) {
  await page.click(".tab[data-tab='distill']");
  await page.waitForFunction(() => !document.getElementById("model").disabled);
}
async function edit_key(page) {
  await page.click(".tab[data-tab='keys']");
  await page.click("li[data-provider='openai'] .key-add");
  await page.keyboard.type("sk-typed-into-the-editor");
}

// Two caption files with long names, then a link the host's video site
// refuses (it runs without the fake site), which waits for its retry.
async function long_titles(host) {
  await host.invoke("set_vault_dir", { vaultDir: path.join(host.home, "Vault") });
  const srt = "1\n00:00:01,000 --> 00:00:03,000\nA caption line\n";
  for (const title of [LONG_LATIN_TITLE, LONG_ARABIC_TITLE]) await host.invoke("file_transcript", { name: `${title}.srt`, text: srt });
  await host.invoke("enqueue_captions", { url: "https://www.youtube.com/watch?v=dQw4w9WgXcQ" });
  await until(
    async () => (await host.invoke("queue_snapshot")).some((row) => row.status === "waiting"),
    "the link to wait for its retry",
  );
}
// An extension polls the host's bridge; the poll is held until the host stops.
async function extension_polling(host) {
  const { port, pairing_code } = await host.invoke("bridge_status");
  fetch(`http://127.0.0.1:${port}/job`, { headers: { Authorization: `Bearer ${pairing_code}` } }).catch(() => {});
  await until(async () => (await host.invoke("bridge_status")).extension_connected, "the extension's poll");
}
async function show_fetcher(page) {
  await page.click(".tab[data-tab='fetcher']");
  await page.waitForFunction(() => document.getElementById("bridge-state").classList.contains("msg-ok"));
}

// A key and a chosen model, the provider's list and its note for the video.
const VIDEO = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
async function ready_to_distill(host) {
  await host.invoke("set_vault_dir", { vaultDir: path.join(host.home, "Vault") });
  await host.invoke("set_key", { provider: "anthropic", key: "sk-not-a-real-key" });
  await host.invoke("set_selection", { provider: "anthropic", model: "claude-sonnet-5-5" });
}
async function distill_link(page) {
  await page.click(".tab[data-tab='distill']");
  await page.waitForFunction(() => !document.getElementById("model").disabled);
  await page.fill("#link-input", VIDEO);
  await page.click("#distill-btn");
}
async function ask_consent(page) {
  await distill_link(page);
  await page.waitForSelector("#consent-card:not([hidden])");
}
async function file_and_paste_again(page) {
  await ask_consent(page);
  await page.click("#consent-send");
  await page.waitForSelector("#queue li.item.done");
  await distill_link(page);
  await page.waitForSelector("#filed-card-distill:not([hidden])");
}

async function tour_step_three(page) {
  await page.waitForSelector("#tour:not([hidden])");
  for (let step = 1; step < 3; step++) await page.click("#tour-next");
  await page.waitForSelector(".tab[data-tab='distill'].tour-target");
}
// The window at rest: no button carries its busy, done or failed mark (a
// mark stays for a moment after its action), and nothing is moving.
function at_rest(page) {
  return page.waitForFunction(
    () =>
      !document.querySelector("button.busy, button.ok, button.err") &&
      document.getAnimations().every((animation) => animation.playState !== "running"),
  );
}

const other_copy_installed = (host) => host.twin({ this: "direct", other_installed: true });

async function show_history(page) {
  await page.click(".tab[data-tab='history']");
  await page.waitForSelector("#history > li:nth-child(3)");
}

const shots = [
  { file: "en-light.png", locale: "en-US", colorScheme: "light" },
  { file: "en-dark.png", locale: "en-US", colorScheme: "dark", open: "#settings-toggle" },
  { file: "ar.png", locale: "ar", colorScheme: "light", open: "#settings-toggle" },
];
for (const [language, locale] of [
  ["en", "en-US"],
  ["ar", "ar"],
])
  for (const colorScheme of ["light", "dark"]) {
    shots.push({ file: `settings-${language}-${colorScheme}.png`, locale, colorScheme, prepare: sample_vault, open: "#settings-toggle" });
    shots.push({ file: `search-${language}-${colorScheme}.png`, locale, colorScheme, prepare: vault_with_sample_note, act: search_sample });
    shots.push({ file: `fetcher-${language}-${colorScheme}.png`, locale, colorScheme, prepare: extension_polling, act: show_fetcher });
    shots.push({ file: `distill-${language}-${colorScheme}.png`, locale, colorScheme, prepare: one_key, act: show_distill });
    shots.push({ file: `keys-${language}-${colorScheme}.png`, locale, colorScheme, prepare: one_key, act: edit_key });
    const fakes = { video_site: true, providers: true };
    shots.push({ file: `consent-${language}-${colorScheme}.png`, locale, colorScheme, host: fakes, prepare: ready_to_distill, act: ask_consent });
    shots.push({ file: `distilled-${language}-${colorScheme}.png`, locale, colorScheme, host: fakes, prepare: ready_to_distill, act: file_and_paste_again });
    shots.push({ file: `help-${language}-${colorScheme}.png`, locale, colorScheme, open: "#help-toggle" });
    shots.push({ file: `tour-${language}-${colorScheme}.png`, locale, colorScheme, host: { tour: true }, act: tour_step_three });
    shots.push({ file: `twin-${language}-${colorScheme}.png`, locale, colorScheme, prepare: other_copy_installed });
  }

for (const [language, locale] of [
  ["en", "en-US"],
  ["ar", "ar"],
  ["es", "es-ES"],
  ["fr", "fr-FR"],
])
  shots.push({ file: `rows-${language}.png`, locale, colorScheme: "light", prepare: long_titles, act: show_history });

const browser = await launch_browser();
try {
  for (const shot of shots) {
    const host = await start_host(shot.host);
    try {
      await shot.prepare?.(host);
      const { page, context } = await open_page(browser, host, shot);
      if (shot.open) await page.click(shot.open);
      await shot.act?.(page);
      await at_rest(page);
      await page.screenshot({ path: path.join(out, shot.file) });
      await context.close();
    } finally {
      await host.stop();
    }
  }
} finally {
  await browser.close();
}
