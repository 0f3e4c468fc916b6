// The page's first commands. This is the page's one classic script, and it
// stands in the head before the style sheet: it runs as soon as it arrives,
// while a module would wait for the style sheet and its own imports. So the
// answers the first paint needs (the page's language) travel while the rest
// of the page loads; the modules take up the replies (invoke.js,
// `invoke_first`). Without the window's handler (the test host) it posts
// nothing, and the modules post these commands themselves.
"use strict";
{
  const handler = window.webkit?.messageHandlers?.tallowen;
  if (handler) {
    const post = (cmd) => {
      const reply = handler.postMessage(JSON.stringify({ cmd, args: {} }));
      // Taken up later: a failure is no unhandled rejection meanwhile.
      reply.catch(() => {});
      return reply;
    };
    Object.defineProperty(window, "__tallowen_first_replies", {
      value: Object.freeze({ get_ui_language: post("get_ui_language"), system_languages: post("system_languages") }),
    });
  }
}
