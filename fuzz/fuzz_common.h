// What the fuzz targets share: the input as a file on disk (the readers open
// files by path), and a document driven the way a user drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "docs/document.h"

namespace zent::fuzz {

// Writes the input to this process's scratch file (in /dev/shm when there is
// one) and returns its path, with the given extension.
std::string InputFile(const uint8_t* data, size_t size, const char* ext);

// Opens the file as a document of the type, then (when it opened) shows
// every frame (at most 64) in a small headless view, forwards and with
// key-frame seeks, with the effects on for half of them, switches tracks and
// closes. Questions are answered with Yes.
void ExerciseDocument(DocType type, const std::string& path);

}  // namespace zent::fuzz
