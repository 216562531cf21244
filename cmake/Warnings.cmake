# The warnings every target compiles with; VANTIRO_WERROR (on in scripts/test) makes them errors.
# Each flag past -Wall -Wextra is checked with the compiler at hand, so a compiler that lacks one
# (an older clang, say) builds without it instead of failing on an unknown option.
include(CheckCXXCompilerFlag)

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

function(_vantiro_warning_supported flag result)
    string(MAKE_C_IDENTIFIER "VANTIRO_HAVE${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    set(${result} ${${var}} PARENT_SCOPE)
endfunction()

# A class with virtual functions and no virtual destructor, a virtual hidden by an overload in a
# subclass, and a printf-style format that is not a literal.
set(vantiro_warnings -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2)
# g++ only: a local that shadows another local of a type it converts to (clang has no such flag).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND vantiro_warnings -Wshadow-compatible-local)
endif()
foreach(flag IN LISTS vantiro_warnings)
    _vantiro_warning_supported(${flag} have)
    if(have)
        add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
    endif()
endforeach()
if(VANTIRO_WERROR)
    add_compile_options(-Werror)
endif()

# C-style casts: only in the project's own sources. What moc, rcc and the other generators write
# into the build tree is Qt's code (Qt 6.8 lists its qrc_*.cpp among a library's sources), so the
# flag goes on each source file of the source tree rather than on the targets.
_vantiro_warning_supported(-Wold-style-cast VANTIRO_HAVE_OLD_STYLE_CAST)

function(_vantiro_targets_of dir targets_var dirs_var)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    set(dirs ${dir})
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _vantiro_targets_of(${sub} more_targets more_dirs)
        list(APPEND targets ${more_targets})
        list(APPEND dirs ${more_dirs})
    endforeach()
    set(${targets_var} ${targets} PARENT_SCOPE)
    set(${dirs_var} ${dirs} PARENT_SCOPE)
endfunction()

# The sources in `sources` (relative to `base`) that are written by hand: in the source tree and not
# in the build tree, C++, and no generator expression.
function(_vantiro_own_sources base sources result)
    set(own "")
    foreach(source IN LISTS sources)
        if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${base} NORMALIZE OUTPUT_VARIABLE path)
        cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE generated)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE tracked)
        if(tracked AND NOT generated)
            list(APPEND own ${path})
        endif()
    endforeach()
    set(${result} ${own} PARENT_SCOPE)
endfunction()

function(_vantiro_add_old_style_cast path)
    foreach(dir IN LISTS ARGN)
        # A source two targets of one folder share gets the flag once.
        get_property(options SOURCE ${path} DIRECTORY ${dir} PROPERTY COMPILE_OPTIONS)
        if(NOT "-Wold-style-cast" IN_LIST options)
            set_property(SOURCE ${path} DIRECTORY ${dir} APPEND PROPERTY COMPILE_OPTIONS -Wold-style-cast)
        endif()
    endforeach()
endfunction()

# Called once every target is defined (at the end of the top-level CMakeLists.txt).
function(vantiro_warn_old_style_casts)
    if(NOT VANTIRO_HAVE_OLD_STYLE_CAST)
        return()
    endif()
    _vantiro_targets_of(${PROJECT_SOURCE_DIR} targets dirs)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(dir ${target} SOURCE_DIR)
        if(type STREQUAL "INTERFACE_LIBRARY")
            # Compiled in each target that links it, whatever folder that is in.
            get_target_property(sources ${target} INTERFACE_SOURCES)
            set(where ${dirs})
        elseif(type STREQUAL "UTILITY")
            continue()
        else()
            get_target_property(sources ${target} SOURCES)
            set(where ${dir})
        endif()
        if(NOT sources)
            continue()
        endif()
        _vantiro_own_sources(${dir} "${sources}" own)
        foreach(path IN LISTS own)
            _vantiro_add_old_style_cast(${path} ${where})
        endforeach()
    endforeach()
endfunction()
