# Compiles tools/recordings/pronunciations.txt, the one list of phoneme overrides that the
# recording tool also reads, into a source file of the host (as bytes, so that no character of the
# list can change what the generated code means). Re-run when the list changes.
function(vocanto_pronunciations_source list_file output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(READ ${list_file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  file(CONFIGURE OUTPUT ${output} CONTENT
"// Generated from tools/recordings/pronunciations.txt by host/core/pronunciations.cmake.
#include \"speech.hpp\"

namespace vocanto {
namespace {
constexpr char kList[] = {${bytes}};
}  // namespace

const PronunciationList& compiled_in_pronunciations() {
  static const PronunciationList list = PronunciationList::parse(std::string_view(kList, sizeof kList));
  return list;
}

}  // namespace vocanto
")
endfunction()
