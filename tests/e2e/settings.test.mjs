// The settings panel: the vault folder typed or picked, the warnings it
// lifts on both tabs, the consent reset and the version line, through the
// test host's real configuration commands.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { launch_browser, until, with_page } from "./harness.mjs";
import { filled, pause_clock } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

const EXAMPLE_PATH = "/home/you/Vault/Clips";
const PICK_PLACEHOLDER = "Press Choose folder";

function settings_state(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const kind = (element) => [...element.classList].find((name) => name.startsWith("msg-")) ?? "";
    return {
      value: $("vault-dir").value,
      placeholder: $("vault-dir").placeholder,
      save_disabled: $("save-vault").disabled,
      choose_primary: $("choose-vault").classList.contains("primary"),
      message: $("settings-msg").textContent,
      message_kind: kind($("settings-msg")),
      consent: $("consent-msg").textContent,
      consent_kind: kind($("consent-msg")),
      consent_none_mark: $("consent-msg").dataset.none ?? null,
      reset_disabled: $("consent-reset").disabled,
      warnings: [...document.querySelectorAll(".vault-missing")].map((warning) => [
        warning.closest(".panel").dataset.panel,
        !warning.hidden,
      ]),
    };
  });
}

const has_class = (page, selector, name) => page.$eval(selector, (element, name) => element.classList.contains(name), name);

// Waits until run_busy has finished with the button.
async function finished(page, selector) {
  await until(async () => !(await has_class(page, selector, "busy")), `${selector} to finish`);
}

const saved_vault = async (host) => (await host.invoke("get_config")).vault_dir;

test("Save folder is offered only for a changed path, and turns off 1700 ms after a save", () =>
  with_page(
    browser,
    { clock: true, prepare: (host) => host.invoke("set_vault_dir", { vaultDir: "/srv/notes" }) },
    async ({ host, page, problems }) => {
      await pause_clock(page);
      await page.click("#settings-toggle");
      let state = await settings_state(page);
      assert.equal(state.value, "/srv/notes");
      assert.equal(state.placeholder, EXAMPLE_PATH);
      assert.equal(state.choose_primary, false);
      assert.deepEqual(state.warnings, [
        ["captions", false],
        ["distill", false],
      ]);

      const cases = [
        // [typed, Save folder disabled]
        ["/srv/notes", true],
        ["", true],
        ["   ", true],
        [" /srv/notes\t", true],
        ["/srv/notes/", false],
        ["/home/you/Vault", false],
      ];
      for (const [typed, disabled] of cases) {
        await page.fill("#vault-dir", typed);
        assert.equal((await settings_state(page)).save_disabled, disabled, JSON.stringify(typed));
      }

      await page.fill("#vault-dir", "  /home/you/Vault  ");
      await page.click("#save-vault");
      await finished(page, "#save-vault");
      await page.clock.runFor(1);
      state = await settings_state(page);
      assert.deepEqual([state.message, state.message_kind], ["Vault folder saved.", "msg-ok"]);
      assert.equal(state.save_disabled, false, "still showing its success mark");
      assert.equal(await saved_vault(host), "/home/you/Vault");

      await page.clock.runFor(1700);
      state = await settings_state(page);
      assert.equal(state.save_disabled, true);
      assert.equal(state.message, "Vault folder saved.");
      assert.deepEqual(problems, []);
    },
  ));

test("with no folder set both tabs warn, and only a full path saved lifts the warnings", () =>
  with_page(browser, {}, async ({ host, page }) => {
    let state = await settings_state(page);
    assert.deepEqual(state.warnings, [
      ["captions", true],
      ["distill", true],
    ]);
    assert.equal(state.choose_primary, true);
    assert.equal(state.placeholder, PICK_PLACEHOLDER);
    assert.equal(await page.textContent("#tab-captions .vault-missing"), "Choose the folder your notes go in first.Open Settings");

    // Each warning's link opens the settings panel.
    for (const tab of ["captions", "distill"]) {
      await page.click(`.tab[data-tab="${tab}"]`);
      await page.click(`#tab-${tab} .go-settings`);
      assert.equal(await page.isVisible("#settings"), true, tab);
    }

    for (const typed of ["notes", "~/Notes", "./Vault"]) {
      await page.fill("#vault-dir", typed);
      await page.click("#save-vault");
      await finished(page, "#save-vault");
      state = await settings_state(page);
      assert.deepEqual(
        [state.message, state.message_kind],
        [filled`The vault folder must be a full path, not "${typed}"; set it to something like /home/you/Vault/Clips in Settings`, "msg-err"],
      );
      assert.equal(await has_class(page, "#save-vault", "err"), true);
      assert.deepEqual(state.warnings, [
        ["captions", true],
        ["distill", true],
      ]);
      assert.equal(await saved_vault(host), "");
    }

    await page.fill("#vault-dir", "/home/you/Vault");
    await page.click("#save-vault");
    await finished(page, "#save-vault");
    await until(async () => (await settings_state(page)).message === "Vault folder saved.", "the saved message");
    state = await settings_state(page);
    assert.deepEqual(state.warnings, [
      ["captions", false],
      ["distill", false],
    ]);
    assert.equal(await saved_vault(host), "/home/you/Vault");
  }));

test("Choose folder: a dismissed picker changes nothing, a failure is shown, a folder is saved and applied", () =>
  with_page(browser, {}, async ({ host, page }) => {
    const picked = path.join(host.home, "Picked Vault");
    await mkdir(picked);
    await page.click("#settings-toggle");
    const choose = async () => {
      await page.click("#choose-vault");
      await finished(page, "#choose-vault");
      return settings_state(page);
    };

    await host.folder_picker({ folder: null });
    let state = await choose();
    assert.deepEqual([state.message, state.message_kind], ["No folder chosen; the vault is unchanged.", "msg-info"]);
    assert.equal(state.choose_primary, true);
    assert.equal(state.value, "");
    assert.equal(await saved_vault(host), "");

    await host.folder_picker({ error: "closed", message: "the dialog went away" });
    state = await choose();
    assert.deepEqual([state.message, state.message_kind], ["The folder panel closed without answering", "msg-err"]);
    assert.equal(await has_class(page, "#choose-vault", "err"), true);
    assert.equal(await saved_vault(host), "");

    await host.folder_picker({ folder: picked });
    const before = (await host.calls()).invocations.length;
    state = await choose();
    assert.deepEqual([state.message, state.message_kind], ["Vault folder saved.", "msg-ok"]);
    assert.equal(state.value, picked);
    assert.equal(state.placeholder, EXAMPLE_PATH);
    assert.equal(state.choose_primary, false);
    assert.equal(state.save_disabled, true);
    assert.deepEqual(state.warnings, [
      ["captions", false],
      ["distill", false],
    ]);
    const calls = await host.calls();
    assert.deepEqual(
      calls.invocations.slice(before).filter((name) => name !== "queue_snapshot" && name !== "bridge_status"),
      ["choose_vault_folder", "get_config"],
    );
    assert.equal(calls.folder_picks.at(-1).title, "Choose the folder your notes go in");
    assert.equal(await saved_vault(host), picked);
  }));

test("the consent reset asks again, turns off 1700 ms later and stays off across a language change", () =>
  with_page(
    browser,
    { clock: true, prepare: (host) => host.invoke("grant_ai_consent", { provider: "openai" }) },
    async ({ host, page }) => {
      await pause_clock(page);
      await page.click("#settings-toggle");
      let state = await settings_state(page);
      assert.equal(state.reset_disabled, false);
      assert.equal(state.consent, "");

      await page.click("#consent-reset");
      await finished(page, "#consent-reset");
      state = await settings_state(page);
      assert.deepEqual(
        [state.consent, state.consent_kind, state.consent_none_mark],
        ["Tallowen will ask again before it next sends captions to any AI provider.", "msg-ok", null],
      );
      assert.equal(state.reset_disabled, false);
      assert.equal((await host.invoke("get_config")).consent_count, 0);

      await page.clock.runFor(1700);
      assert.equal((await settings_state(page)).reset_disabled, true);

      // The repaint clears the line; nothing is left to reset, in French now.
      await page.selectOption("#ui-language", "fr");
      await until(async () => (await page.evaluate(() => document.documentElement.lang)) === "fr", "the French page");
      state = await settings_state(page);
      assert.equal(state.reset_disabled, true);
      assert.deepEqual(
        [state.consent, state.consent_none_mark],
        ["Rien à réinitialiser pour l’instant : vous n’avez autorisé aucun fournisseur d’IA.", "1"],
      );
    },
  ));

test("a provider allowed on the consent card can be asked about again at once, also after a language change", () =>
  with_page(browser, {}, async ({ host, page, problems }) => {
    await page.click(".tab[data-tab='distill']");
    await page.waitForFunction(() => document.getElementById("model").value !== "");
    await page.fill("#link-input", "https://www.youtube.com/watch?v=EEEEEEEEEE5");
    await page.click("#distill-btn");
    await page.waitForSelector("#consent-card:not([hidden])");
    await page.click("#consent-send");
    await finished(page, "#consent-send");
    assert.equal((await host.invoke("get_config")).consent_count, 1);

    await page.click("#settings-toggle");
    let state = await settings_state(page);
    assert.deepEqual([state.reset_disabled, state.consent, state.consent_none_mark], [false, "", null]);
    await page.selectOption("#ui-language", "es");
    await until(async () => (await page.evaluate(() => document.documentElement.lang)) === "es", "the Spanish page");
    state = await settings_state(page);
    assert.deepEqual([state.reset_disabled, state.consent, state.consent_none_mark], [false, "", null]);

    await page.click("#consent-reset");
    await finished(page, "#consent-reset");
    assert.equal((await host.invoke("get_config")).consent_count, 0);
    assert.deepEqual(problems, []);
  }));

test("a path typed and not saved stays in the field across a language change", () =>
  with_page(browser, { prepare: (host) => host.invoke("set_vault_dir", { vaultDir: "/srv/notes" }) }, async ({ page }) => {
    await page.click("#settings-toggle");
    await page.fill("#vault-dir", "/srv/typed but not saved");
    for (const language of ["ar", "en"]) {
      await page.selectOption("#ui-language", language);
      await until(async () => (await page.evaluate(() => document.documentElement.lang)) === language, language);
      const state = await settings_state(page);
      assert.deepEqual([state.value, state.save_disabled], ["/srv/typed but not saved", false], language);
    }
    // Typed back to the saved folder, it follows the saved folder again.
    await page.fill("#vault-dir", "/srv/notes");
    await page.selectOption("#ui-language", "fr");
    await until(async () => (await page.evaluate(() => document.documentElement.lang)) === "fr", "the French page");
    assert.deepEqual([(await settings_state(page)).value, (await settings_state(page)).save_disabled], ["/srv/notes", true]);
  }));

test("with no provider allowed there is nothing to reset", () =>
  with_page(browser, {}, async ({ page }) => {
    const state = await settings_state(page);
    assert.equal(state.reset_disabled, true);
    assert.deepEqual(
      [state.consent, state.consent_kind, state.consent_none_mark],
      ["Nothing to reset yet: you have not allowed any AI provider.", "msg-info", "1"],
    );
  }));

test("the version line names this release, with the copy's origin on a second line when known", async () => {
  const cases = [
    // [twin_install answer (undefined: the host's own, a direct copy alone), lines]
    [undefined, [filled`Tallowen ${"0.5.12"}`, "This copy was installed directly from tallowen.app."]],
    [{ this: "store" }, [filled`Tallowen ${"0.5.12"}`, "This is the Flatpak copy."]],
    [{ this: "direct" }, [filled`Tallowen ${"0.5.12"}`, "This copy was installed directly from tallowen.app."]],
    [{ this: "other" }, [filled`Tallowen ${"0.5.12"}`]],
  ];
  for (const [twin, lines] of cases) {
    const prepare_page = (page) =>
      twin &&
      page.route("**/__test/invoke", (route) =>
        route.request().postDataJSON()?.cmd === "twin_install"
          ? route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ...twin }) })
          : route.continue(),
      );
    await with_page(browser, { prepare_page }, async ({ page }) => {
      // The twin answer arrives after the first paint; the language repaint draws it.
      await page.click("#settings-toggle");
      await page.selectOption("#ui-language", "en");
      await until(
        async () => (await page.$$eval("#app-version br", (breaks) => breaks.length)) === lines.length - 1,
        "the version line",
      );
      assert.equal(await page.$eval("#app-version", (line) => line.innerText), lines.join("\n"), JSON.stringify(twin));
    });
  }
});
