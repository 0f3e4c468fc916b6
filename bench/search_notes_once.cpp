// The search as a process of its own, for timing it whole beside another
// program's: search_notes_once VAULT QUERY searches once and exits 0 when
// it found a hit, 1 when it found none.

#include <cstdio>

#include "notes/note_search.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: search_notes_once VAULT QUERY\n");
        return 2;
    }
    return tallowen::search_note_files(argv[1], argv[2]).empty() ? 1 : 0;
}
