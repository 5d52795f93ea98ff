# corvane_embed_assets(<target> <dist-dir>)
#
# Makes the static library <target>: every file of <dist-dir>, Brotli-compressed under
# its path, with the lookup of src/main/assets.cpp. The file list is taken at configure
# time and checked again on every build, so a new page build re-runs the generator;
# the build stops with a clear message when <dist-dir>/index.html is missing.
function(corvane_embed_assets target dist)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${dist} ${dist}/*)
  list(SORT files)
  set(inputs)
  foreach(f IN LISTS files)
    list(APPEND inputs ${dist}/${f})
  endforeach()

  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-generated)
  set(out_cpp ${out_dir}/asset_table.cpp)
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND corvane_embed ${dist} ${out_cpp} ${out_dir}/blobs ${target} ${files}
    DEPENDS corvane_embed ${inputs}
    COMMENT "Embedding ${dist} into ${target} (Brotli, quality 11)"
    VERBATIM)

  add_library(${target} STATIC ${out_cpp} ${CMAKE_SOURCE_DIR}/src/main/assets.cpp)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC corvane_framework PRIVATE PkgConfig::BROTLI)
  set_target_properties(${target} PROPERTIES CORVANE_DIST ${dist})
endfunction()
