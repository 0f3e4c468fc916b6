// The settings panel and the history search. So far only the configuration
// view is kept; the rest does nothing until the settings panel lands.

let view = null;

// The last configuration read, or null before the first.
export const config_view = () => view;

export function apply_config_view(config) {
  view = config;
}

export async function paint_version_line() {}
export function refresh_save_vault() {}
export function apply_mac_wording() {}
export async function save_vault() {}
export async function choose_vault() {}
export async function reset_consent() {}
export async function run_search() {}
