/*
 * Holds the sample note as one fixed string with CR LF line ends and turns it into the filed form:
 * line ends reduced to LF, and an italic line in the current interface language placed after the
 * closing front-matter fence. write_sample_note first makes sure the vault folder exists. It then
 * writes that text under the fixed name only when no entry of that name is present, and checks
 * again after a failed write, so a file that appeared in the meantime still counts as success.
 * Presence is tested with lstat, so a symbolic link counts as present even when its target is
 * missing.
 */
#include "notes/sample_note.h"

#include <sys/stat.h>

#include "i18n/catalogs.h"
#include "notes/note_file.h"
#include "notes/vault_path.h"

namespace tallowen {
namespace {

// 48 lines, 3789 bytes.
constexpr std::string_view SAMPLE_NOTE =
    "---\r\n"
    "title: \"Tallowen: Paste a link, keep the note\"\r\n"
    "source: https://www.youtube.com/watch?v=dQ7wTn2LmRx\r\n"
    "channel: \"Brisklane Studio\"\r\n"
    "captured: 2026-11-17\r\n"
    "caption_language: en\r\n"
    "note_language: en\r\n"
    "auto_generated: false\r\n"
    "source_words: 13 of 13 points\r\n"
    "tool: Tallowen\r\n"
    "provider: \"ollama\"\r\n"
    "model: \"gemma4:e4b\"\r\n"
    "---\r\n"
    "\r\n"
    "# Tallowen: paste a link, keep the note\r\n"
    "Brisklane Studio's short film walks through Tallowen from the first paste to the filed note. You paste a video link, pick Captions only or Captions + distill, and the note is filed in your own vault as plain Markdown: front matter that says where it came from, then the text, with every time opening that moment of the video. A distilled note keeps only the points worth keeping, and each one carries the captions' own words, so you can check the model against the video in a click. Links wait in a queue that survives a restart, and a row that failed can be tried again with one button, so a long evening of videos needs no watching. Closing the window leaves all that work running. The film ends with search, which finds a passage by its words and plays the video from there, and with this note, filed by a model running on the film maker's own machine.\r\n"
    "\r\n"
    "## Key claims\r\n"
    "- A link goes in and a Markdown note comes out, filed in a folder you choose. [0:12](https://www.youtube.com/watch?v=dQ7wTn2LmRx&t=12s)\r\n"
    "  > \"paste the link and the note lands in your own folder\"\r\n"
    "- Captions only files the video's own words, with a time on every paragraph. [0:41](https://www.youtube.com/watch?v=dQ7wTn2LmRx&t=41s)\r\n"
    "  > \"every paragraph keeps its time so you can jump back\"\r\n"
    "- Captions + distill sends the captions to the provider you pick, with your own key. [1:05](https://www.youtube.com/watch?v=dQ7wTn2LmRx&t=65s)\r\n"
    "  > \"the captions go to the provider you chose with your own key\"\r\n"
    "- Each point is checked against the captions and linked to the moment it was said. [1:32](https://www.youtube.com/watch?v=dQ7wTn2LmRx&t=92s)\r\n"
    "  > \"each point links to the moment those words were spoken\"\r\n"
    "- A local model keeps the whole job on your computer. [1:58](https://www.youtube.com/watch?v=dQ7wTn2LmRx&t=118s)\r\n"
    "  > \"with a local model nothing ever leaves your computer\"\r\n"
    "\r\n"
    "## Key numbers\r\n"
    "- Up to 5 online jobs run side by side, plus 1 job on a local model. [2:20](https://www.youtube.com/watch?v=dQ7wTn2LmRx&t=140s)\r\n"
    "  > \"five online jobs at a time and one on a local model\"\r\n"
    "- A job that fails is tried again, up to 5 times, waiting longer each time. [2:41](https://www.youtube.com/watch?v=dQ7wTn2LmRx&t=161s)\r\n"
    "  > \"a job that fails is tried again up to five times\"\r\n"
    "- The window speaks 4 languages: English, Arabic, Spanish and French. [3:02](https://www.youtube.com/watch?v=dQ7wTn2LmRx&t=182s)\r\n"
    "  > \"the window speaks four languages English Arabic Spanish and French\"\r\n"
    "- A note is never overwritten: a second note of the same video gets -2 in its name. [3:23](https://www.youtube.com/watch?v=dQ7wTn2LmRx&t=203s)\r\n"
    "  > \"a second note of the same video gets a two in its name\"\r\n"
    "\r\n"
    "## Worth revisiting\r\n"
    "- Search finds the passages that hold every word you typed, newest notes first. [3:45](https://www.youtube.com/watch?v=dQ7wTn2LmRx&t=225s)\r\n"
    "  > \"search finds the passages that hold every word you typed\"\r\n"
    "- Open a hit and the video plays from that moment. [4:07](https://www.youtube.com/watch?v=dQ7wTn2LmRx&t=247s)\r\n"
    "  > \"open a hit and the video plays from that very moment\"\r\n"
    "- This sample shows the shape of a distilled note before you spend anything on a key. [4:25](https://www.youtube.com/watch?v=dQ7wTn2LmRx&t=265s)\r\n"
    "  > \"this sample shows what a distilled note looks like\"\r\n"
    "- Nothing is sent to a provider until you say yes. [4:41](https://www.youtube.com/watch?v=dQ7wTn2LmRx&t=281s)\r\n"
    "  > \"nothing is sent anywhere until you say yes to it\"\r\n";

// Drops each CR that is directly followed by LF, and keeps a lone CR, including one at the very
// end. Reserving the input's size is enough because the output is never longer. For example,
// "a\r\nb\r" becomes "a\nb\r".
std::string with_lf_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// lstat does not follow a link, so a link under the sample's name makes write_sample_note return
// early instead of writing through it.
bool entry_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

// Answers the constant as stored, CR LF ends included. The view points into static storage, so it
// stays valid for the whole run.
std::string_view stored_sample_note() { return SAMPLE_NOTE; }

std::string sample_note_text() {
    const std::string line = translate(current_language(), KeyedText("note.sample.line").to_string());
    const std::string text = with_lf_line_ends(SAMPLE_NOTE);
    // The opening "---" has no "\n" before it, so this finds the closing one.
    const auto close = text.find("\n---\n");
    // Without a closing fence, the italic line goes first and is followed by a blank line, so the
    // note still opens with it.
    if (close == std::string::npos) return "*" + line + "*\n\n" + text;
    // Five is the length of "\n---\n", so the cut falls just after the closing fence's newline.
    // The body after the fence already starts with an empty line. The result is therefore the
    // fence, an empty line, the italic line, an empty line, then the heading.
    const std::size_t split = close + 5;
    return text.substr(0, split) + "\n*" + line + "*\n" + text.substr(split);
}

// Errors from ensure_vault_dir are passed on unchanged. The same path is answered whether the note
// was written now or was already there, so callers cannot tell the two cases apart.
std::expected<std::filesystem::path, KeyedText> write_sample_note(std::string_view vault) {
    auto folder = ensure_vault_dir(vault);
    if (!folder) return std::unexpected(folder.error());
    // The name is fixed, so each vault folder holds at most one sample under it.
    const std::filesystem::path path = *folder / SAMPLE_NOTE_NAME;
    // The user may have edited it since: whatever is there stays.
    if (entry_exists(path)) return path;
    if (auto written = write_note_file(path, sample_note_text()); !written) {
        // Filed by another request in the meantime.
        if (entry_exists(path)) return path;
        // The write's own error is answered only when the name is still absent after the failure.
        return std::unexpected(written.error());
    }
    return path;
}

}  // namespace tallowen
