# Writes OUT, a C++ file holding the files NAMES (comma-separated) of the
# folder DIR as byte arrays, for assets.h's EmbeddedPage(). Run at build
# time by tools/serve/CMakeLists.txt whenever a page file changes.
string(REPLACE "," ";" names "${NAMES}")
set(arrays "")
set(entries "")
set(n 0)
foreach(name ${names})
  file(READ ${DIR}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
         bytes "${bytes}")
  string(APPEND arrays "const unsigned char k${n}[] = {\n    ${bytes}0};\n")
  string(APPEND entries "      {\"${name}\", std::string_view(reinterpret_cast<const char*>(k${n}), ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUT}.new "// Made by tools/serve/embed_page.cmake from tools/serve/page; not to be edited.
#include \"tools/serve/assets.h\"

namespace corvant::serve {
namespace {
${arrays}}  // namespace

const std::vector<EmbeddedFile>& EmbeddedPage() {
  static const std::vector<EmbeddedFile> files = {
${entries}  };
  return files;
}

}  // namespace corvant::serve
")
# Only a changed file is replaced, so an unchanged page rebuilds nothing.
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
