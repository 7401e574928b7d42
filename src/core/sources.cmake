# The sources of src/core/: the archive core: handle, detection, dispatch, extraction, progress and
# the stream interface. Paths are relative to this folder, grouped by its folders; a new file goes
# in its folder's group. CMakeLists.txt builds these lists and stops at configure time on a source
# under src/ that none names.
set(ULM_PART_SOURCES
  codecs/strm_base64.cpp
  codecs/strm_brotli.cpp
  codecs/strm_lzma.cpp
  codecs/strm_zlib.cpp
  content_detect.cpp
  content_reject.cpp
  detect.cpp
  embedded.cpp
  errors.cpp
  extract.cpp
  handle.cpp
  host_faults.cpp
  input.cpp
  instance.cpp
  listing.cpp
  lz_pump.cpp
  member_dispatch.cpp
  output.cpp
  path_confine.cpp
  paths.cpp
  program_detect.cpp
  progress.cpp
  pump_drive.cpp
  pump_errors.cpp
  signature_scan.cpp
  stream.cpp
  strm_codec.cpp
  whole_file_tests.cpp)
