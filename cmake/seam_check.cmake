# The seam check: the plug-in's own sources compile against the host's interface alone.
# host/*.h and the plug-in's folders are copied into an include root of their own, which
# has no standin/; the copies are compiled with that root as the only project include
# path. A plug-in file that includes the stand-in (or reaches it by a relative path)
# fails the build here. Built by default, with zel_core's own options.
set(zel_seam_root ${CMAKE_CURRENT_BINARY_DIR}/seam)
set(zel_seam_folders record texts device signals alarms config control)

file(GLOB zel_seam_inputs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/host/*.h)
foreach(folder ${zel_seam_folders})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  list(APPEND zel_seam_inputs ${files})
endforeach()

# What zel.so is built from: zel_core's sources and the ident.
get_target_property(zel_seam_compiled zel_core SOURCES)
list(APPEND zel_seam_compiled ${CMAKE_CURRENT_SOURCE_DIR}/device/ident.cpp)

set(zel_seam_copies "")
set(zel_seam_sources "")
foreach(input ${zel_seam_inputs})
  file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${input})
  set(copy ${zel_seam_root}/${relative})
  add_custom_command(OUTPUT ${copy} COMMAND ${CMAKE_COMMAND} -E copy ${input} ${copy}
                     DEPENDS ${input} VERBATIM)
  list(APPEND zel_seam_copies ${copy})
  if(input IN_LIST zel_seam_compiled)
    list(APPEND zel_seam_sources ${copy})
  endif()
endforeach()

# Copies of files that are gone would still be found there.
file(GLOB_RECURSE zel_seam_stale ${zel_seam_root}/*)
if(zel_seam_stale)
  list(REMOVE_ITEM zel_seam_stale ${zel_seam_copies})
endif()
if(zel_seam_stale)
  file(REMOVE ${zel_seam_stale})
endif()

add_library(zel_seam_check OBJECT ${zel_seam_sources})
# Every copy is in place before any of them is compiled.
add_custom_target(zel_seam_copies DEPENDS ${zel_seam_copies})
add_dependencies(zel_seam_check zel_seam_copies)
target_include_directories(zel_seam_check PRIVATE ${zel_seam_root})
target_link_libraries(zel_seam_check PRIVATE JsonCpp::JsonCpp Boost::headers yaml-cpp zel_version)
target_compile_options(zel_seam_check PRIVATE $<TARGET_PROPERTY:zel_core,COMPILE_OPTIONS>)
target_compile_definitions(zel_seam_check PRIVATE $<TARGET_PROPERTY:zel_core,COMPILE_DEFINITIONS>)
set_target_properties(zel_seam_check PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
