// Takes the page's screenshots for the documentation through the test host,
// at the window's first size: English light, English dark and Arabic.
// usage: node tests/e2e/screenshots.mjs [output folder]   (default docs/screenshots)

import path from "node:path";
import { fileURLToPath } from "node:url";
import { launch_browser, open_page, start_host } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] ?? path.join(here, "../../docs/screenshots"));

const shots = [
  { file: "en-light.png", locale: "en-US", colorScheme: "light" },
  { file: "en-dark.png", locale: "en-US", colorScheme: "dark", open: "#settings-toggle" },
  { file: "ar.png", locale: "ar", colorScheme: "light", open: "#settings-toggle" },
];

const browser = await launch_browser();
try {
  for (const shot of shots) {
    const host = await start_host();
    try {
      const { page, context } = await open_page(browser, host, shot);
      if (shot.open) await page.click(shot.open);
      await page.screenshot({ path: path.join(out, shot.file) });
      await context.close();
    } finally {
      await host.stop();
    }
  }
} finally {
  await browser.close();
}
