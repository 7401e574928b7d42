# The sources of src/module/: the exports, the operation table and the module's records. Paths are
# relative to this folder, grouped by its folders; a new file goes in its folder's group.
# CMakeLists.txt builds these lists and stops at configure time on a source under src/ that none
# names.
set(ULM_PART_SOURCES
  api.cpp
  info.cpp
  probe_declarations.cpp)
