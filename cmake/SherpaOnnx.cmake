# The local Whisper engine's prebuilt libraries: the npm package sherpa-onnx-linux-x64, pinned to
# one version (our declarations of its C API follow that version's header), downloaded as the
# registry's one tarball and checked against its registry integrity before anything is unpacked.
# Fetched once per build tree at configure time; without the network the rest still builds and the
# engine reports itself missing, unless VANTIRO_REQUIRE_WHISPER_ENGINE (the package build) makes
# that an error.
#
# Sets VANTIRO_SHERPA_ONNX_FOUND and VANTIRO_SHERPA_ONNX_LIBDIR (the build tree's copy).
set(VANTIRO_SHERPA_ONNX_PACKAGE sherpa-onnx-linux-x64)
set(VANTIRO_SHERPA_ONNX_VERSION 1.13.4)
set(VANTIRO_SHERPA_ONNX_URL
    "https://registry.npmjs.org/${VANTIRO_SHERPA_ONNX_PACKAGE}/-/${VANTIRO_SHERPA_ONNX_PACKAGE}-${VANTIRO_SHERPA_ONNX_VERSION}.tgz"
    CACHE STRING "Where the local Whisper engine's libraries are downloaded from (the registry's tarball)")
option(VANTIRO_REQUIRE_WHISPER_ENGINE "Stop the configure when the local Whisper engine's libraries cannot be had" OFF)
# The registry's dist.integrity, and the same SHA-512 in hex (CMake has no Base64).
set(VANTIRO_SHERPA_ONNX_INTEGRITY
    "sha512-WZh5NCkGPFHHpYSd78iN4OnmxQeSTGyt9uZskH+im/NFHQ7elQ7B0sLzCMeRpvJxiIKvd9C6WxIJ4hYaxClfsQ==")
set(VANTIRO_SHERPA_ONNX_SHA512
    "5998793429063c51c7a5849defc88de0e9e6c507924c6cadf6e66c907fa29bf3451d0ede950ec1d2c2f308c791a6f2718882af77d0ba5b1209e2161ac4295fb1")
set(VANTIRO_SHERPA_ONNX_LIBRARIES libsherpa-onnx-c-api.so libonnxruntime.so)

set(_sherpa_root ${CMAKE_BINARY_DIR}/sherpa-onnx)
set(VANTIRO_SHERPA_ONNX_LIBDIR ${_sherpa_root}/lib)
set(_sherpa_stamp ${VANTIRO_SHERPA_ONNX_LIBDIR}/.integrity)
set(VANTIRO_SHERPA_ONNX_FOUND OFF)

# Says why the engine's libraries are not there: a warning, or the end of the configure when
# they are required.
function(_vantiro_sherpa_onnx_missing reason)
    if(VANTIRO_REQUIRE_WHISPER_ENGINE)
        message(FATAL_ERROR "The local Whisper engine's libraries are required: ${reason}")
    endif()
    message(WARNING "${reason}; speech input keeps PocketSphinx")
endfunction()

function(_vantiro_fetch_sherpa_onnx)
    set(download ${_sherpa_root}/download)
    file(REMOVE_RECURSE ${download} ${VANTIRO_SHERPA_ONNX_LIBDIR})
    file(MAKE_DIRECTORY ${download})
    set(tarball ${download}/${VANTIRO_SHERPA_ONNX_PACKAGE}-${VANTIRO_SHERPA_ONNX_VERSION}.tgz)
    # One attempt: without a network it fails at once (name resolution), and a stalled transfer
    # ends after half a minute without data.
    file(DOWNLOAD ${VANTIRO_SHERPA_ONNX_URL} ${tarball} STATUS status TLS_VERIFY ON
         TIMEOUT 600 INACTIVITY_TIMEOUT 30)
    list(GET status 0 code)
    list(GET status 1 reason)
    if(NOT code EQUAL 0)
        file(REMOVE_RECURSE ${download})
        _vantiro_sherpa_onnx_missing("could not download ${VANTIRO_SHERPA_ONNX_URL}: ${reason} (${code})")
        return()
    endif()
    file(SHA512 ${tarball} digest)
    if(NOT digest STREQUAL VANTIRO_SHERPA_ONNX_SHA512)
        file(REMOVE_RECURSE ${download})
        message(FATAL_ERROR "${VANTIRO_SHERPA_ONNX_URL} does not match its integrity "
                            "${VANTIRO_SHERPA_ONNX_INTEGRITY} (SHA-512 ${digest}): not unpacked")
    endif()
    set(unpacked ${download}/unpacked)
    file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${unpacked}
         PATTERNS package/libsherpa-onnx-c-api.so package/libonnxruntime.so)
    file(MAKE_DIRECTORY ${VANTIRO_SHERPA_ONNX_LIBDIR})
    foreach(library IN LISTS VANTIRO_SHERPA_ONNX_LIBRARIES)
        if(NOT EXISTS ${unpacked}/package/${library})
            file(REMOVE_RECURSE ${download})
            _vantiro_sherpa_onnx_missing("${library} is missing from ${VANTIRO_SHERPA_ONNX_URL}")
            return()
        endif()
        file(COPY ${unpacked}/package/${library} DESTINATION ${VANTIRO_SHERPA_ONNX_LIBDIR}
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endforeach()
    file(REMOVE_RECURSE ${download})
    file(WRITE ${_sherpa_stamp} "${VANTIRO_SHERPA_ONNX_INTEGRITY}\n")
    message(STATUS "Fetched ${VANTIRO_SHERPA_ONNX_PACKAGE} ${VANTIRO_SHERPA_ONNX_VERSION} (integrity checked)")
endfunction()

set(_sherpa_have "")
if(EXISTS ${_sherpa_stamp})
    file(READ ${_sherpa_stamp} _sherpa_have)
    string(STRIP "${_sherpa_have}" _sherpa_have)
endif()
if(NOT _sherpa_have STREQUAL VANTIRO_SHERPA_ONNX_INTEGRITY)
    _vantiro_fetch_sherpa_onnx()
endif()
if(EXISTS ${_sherpa_stamp})
    set(VANTIRO_SHERPA_ONNX_FOUND ON)
    # Private to the program, beside the frameworks in lib/vantiro; the C API library finds
    # onnxruntime through its own RPATH ($ORIGIN). Their notices go with the documentation.
    include(GNUInstallDirs)
    foreach(library IN LISTS VANTIRO_SHERPA_ONNX_LIBRARIES)
        install(FILES ${VANTIRO_SHERPA_ONNX_LIBDIR}/${library} DESTINATION lib/vantiro
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        # Stripped like our own libraries when the install strips (the package does): the
        # prebuilt files keep their symbol tables.
        install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/vantiro/${library}\")
endif()")
    endforeach()
endif()
install(FILES ${CMAKE_SOURCE_DIR}/speech_recognition/third_party/NOTICE
              ${CMAKE_SOURCE_DIR}/speech_recognition/third_party/LICENSE.Apache-2.0
              ${CMAKE_SOURCE_DIR}/speech_recognition/third_party/LICENSE.onnxruntime
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantiro/sherpa-onnx)
