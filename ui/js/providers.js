// What the page knows of the providers: the back end's catalogue and which
// of them have a key in the credential store. Several panels read these;
// none of them owns them.

let provider_catalogue = [];
let key_presence_list = [];

export const catalogue = () => provider_catalogue;
export function set_provider_catalogue(entries) {
  provider_catalogue = Array.isArray(entries) ? entries : [];
}

export const key_presence = () => key_presence_list;
export function set_key_presence(list) {
  key_presence_list = Array.isArray(list) ? list : [];
}
