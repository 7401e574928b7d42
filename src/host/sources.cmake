# The sources of src/host/: the host context and the wrappers over the host's services. Paths are
# relative to this folder, grouped by its folders; a new file goes in its folder's group.
# CMakeLists.txt builds these lists and stops at configure time on a source under src/ that none
# names.
set(ULM_PART_SOURCES
  host_ctx.cpp)
