# Coverage-guided builds (preset fuzz) count no edges of the standard library's templates
# (coverage_ignore.txt), in every object of the project, not only the targets' own: the
# plug-in's, the stand-in's and the tools' code runs under the fuzzer too. The list is
# copied under its digest: the compiler does not name it among an object's dependencies,
# and a new path in the flags rebuilds them all.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*fuzzer")
  return()
endif()
set(zel_coverage_ignore ${CMAKE_CURRENT_SOURCE_DIR}/coverage_ignore.txt)
file(MD5 ${zel_coverage_ignore} zel_coverage_digest)
set(zel_coverage_copy ${PROJECT_BINARY_DIR}/coverage_ignore-${zel_coverage_digest}.txt)
configure_file(${zel_coverage_ignore} ${zel_coverage_copy} COPYONLY)
set(zel_coverage_option -fsanitize-coverage-ignorelist=${zel_coverage_copy})

# The targets of every folder made so far (fuzz/ comes last), and those of fuzz/ itself.
function(zel_compiled_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    zel_compiled_targets(${subdir} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
zel_compiled_targets(${PROJECT_SOURCE_DIR} zel_targets)
foreach(target ${zel_targets})
  get_target_property(type ${target} TYPE)
  if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    target_compile_options(${target} PRIVATE ${zel_coverage_option})
  endif()
endforeach()
add_compile_options(${zel_coverage_option})
