# The sources of src/documents/: the document readers. Paths are relative to this folder, grouped by
# its folders; a new file goes in its folder's group. CMakeLists.txt builds these lists and stops at
# configure time on a source under src/ that none names.
set(ULM_PART_SOURCES
  pdf/pdf_doc.cpp
  pdf/pdf_extract.cpp
  pdf/pdf_filter_chain.cpp
  pdf/pdf_format.cpp
  pdf/pdf_input.cpp
  pdf/pdf_lexer.cpp
  pdf/pdf_lookup.cpp
  pdf/pdf_object.cpp
  pdf/pdf_pages.cpp
  pdf/pdf_probe.cpp
  pdf/pdf_security.cpp
  pdf/pdf_stream.cpp
  pdf/pdf_verdict.cpp
  pdf/pdf_visited.cpp
  pdf/pdf_walk.cpp
  pdf/pdf_xref.cpp
  wordxml/wordxml.cpp
  wordxml/wordxml_probe.cpp
  xdp/xdp.cpp
  xdp/xdp_probe.cpp)
