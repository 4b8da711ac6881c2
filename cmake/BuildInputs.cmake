# What a build was made from, beyond the sources: the LZMA SDK's version and
# the toolchain's, each with the Debian package it came from. Written to
# build-inputs.txt in the build folder and shown when configuring, so that a
# stub can be rebuilt byte for byte elsewhere (the release summary repeats it).

# The Debian package that installed FILE, and its version, into VAR ("" when
# no package owns it).
function(corvane_debian_package_of file var)
  set(${var} "" PARENT_SCOPE)
  find_program(_dpkg_query dpkg-query)
  if(NOT _dpkg_query OR NOT EXISTS "${file}")
    return()
  endif()
  # dpkg knows a file by the path its package installed, which may be a link.
  file(REAL_PATH "${file}" real)
  foreach(path IN ITEMS "${file}" "${real}")
    execute_process(COMMAND ${_dpkg_query} -S "${path}"
                    OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT failed)
      break()
    endif()
  endforeach()
  if(failed)
    return()
  endif()
  string(REGEX REPLACE ":[^:]*$" "" package "${owner}")
  string(REGEX REPLACE ",.*" "" package "${package}")
  execute_process(COMMAND ${_dpkg_query} -W -f=\${Version} "${package}"
                  OUTPUT_VARIABLE version ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${var} "Debian ${package} ${version}" PARENT_SCOPE)
endfunction()

set(_inputs "")
if(DEFINED CORVANE_LZMA_SDK_VERSION)
  get_filename_component(_sdk_root "${CORVANE_LZMA_SDK_DIR}" DIRECTORY)
  file(STRINGS "${_sdk_root}/VERSION" _sdk_package REGEX "^debian_package=")
  string(REPLACE "debian_package=" "" _sdk_package "${_sdk_package}")
  list(APPEND _inputs "LZMA SDK ${CORVANE_LZMA_SDK_VERSION} (Debian 7zip ${_sdk_package})")
endif()
foreach(lang C CXX)
  corvane_debian_package_of("${CMAKE_${lang}_COMPILER}" _package)
  list(APPEND _inputs "${lang} compiler ${CMAKE_${lang}_COMPILER} ${CMAKE_${lang}_COMPILER_ID} ${CMAKE_${lang}_COMPILER_VERSION} (${_package})")
endforeach()
corvane_debian_package_of("${CMAKE_LINKER}" _package)
list(APPEND _inputs "linker ${CMAKE_LINKER} (${_package})")
if(WIN32)
  # The Windows headers and the static runtime linked into every program.
  find_file(_windows_h windows.h NO_CACHE)
  corvane_debian_package_of("${_windows_h}" _package)
  list(APPEND _inputs "Windows headers and runtime ${_windows_h} (${_package})")
endif()
list(APPEND _inputs "CMake ${CMAKE_VERSION}")

list(JOIN _inputs "\n" _inputs_text)
file(WRITE ${CMAKE_BINARY_DIR}/build-inputs.txt "${_inputs_text}\n")
foreach(line IN LISTS _inputs)
  message(STATUS "Built with: ${line}")
endforeach()
