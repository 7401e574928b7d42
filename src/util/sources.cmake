# The sources of src/util/: the shared helpers: checksums, buffers, the ordered tree, the PE reader,
# the XML parser. Paths are relative to this folder, grouped by its folders; a new file goes in its folder's
# group. CMakeLists.txt builds these lists and stops at configure time on a source under src/ that
# none names.
set(ULM_PART_SOURCES
  bbuf.cpp
  blake2s.cpp
  btree.cpp
  cpu_x86.cpp
  crc.cpp
  file_search.cpp
  md5.cpp
  mt19937.cpp
  names.cpp
  pe_image.cpp
  pe_resources.cpp
  rc4.cpp
  sha1.cpp
  sha256.cpp
  strbuf.cpp
  utf8.cpp
  window.cpp
  xml/xml_chars.cpp
  xml/xml_containers.cpp
  xml/xml_input.cpp
  xml/xml_markup.cpp
  xml/xml_parser.cpp
  xml/xml_reader.cpp)
