# The editable support files carry the date of the last commit that changed each one, not the
# time of the builder's checkout: a user's copy is replaced only when a newer build really ships a
# changed file (rcc embeds each file's modification date). A file with uncommitted changes, or
# sources without git history (a tarball), keep their own modification date, no later than
# SOURCE_DATE_EPOCH when that is set.
#
# vantiro_dated_copies(<out_dir_var> <source_dir> <destination_root> <name>...): copies the named
# files into a folder below <destination_root>, each with that date; the folder's name follows the
# dates, so a date that goes back still rebuilds what embeds the copies.
#
# Script mode, for tests: cmake -DSOURCE_DIR=<dir> -DDESTINATION_ROOT=<dir> -DNAMES=<a;b>
#   -DRESULT_FILE=<file> -P ResourceDates.cmake writes the copies' folder to RESULT_FILE.

function(vantiro_file_date out_var file)
    get_filename_component(directory "${file}" DIRECTORY)
    get_filename_component(name "${file}" NAME)
    set(date "")
    find_program(VANTIRO_GIT git)
    if(VANTIRO_GIT)
        execute_process(COMMAND ${VANTIRO_GIT} -C "${directory}" status --porcelain -- "${name}"
                        RESULT_VARIABLE status_result OUTPUT_VARIABLE changes ERROR_QUIET
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(status_result EQUAL 0 AND changes STREQUAL "")
            execute_process(COMMAND ${VANTIRO_GIT} -C "${directory}" log -1 --format=%ct -- "${name}"
                            RESULT_VARIABLE log_result OUTPUT_VARIABLE date ERROR_QUIET
                            OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(NOT log_result EQUAL 0 OR NOT date MATCHES "^[0-9]+$")
                set(date "")
            endif()
        endif()
    endif()
    if(date STREQUAL "")
        file(TIMESTAMP "${file}" date "%s" UTC)
        if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$"
           AND date GREATER "$ENV{SOURCE_DATE_EPOCH}")
            set(date "$ENV{SOURCE_DATE_EPOCH}")
        endif()
    endif()
    set(${out_var} ${date} PARENT_SCOPE)
endfunction()

function(vantiro_dated_copies out_dir_var source_dir destination_root)
    set(names ${ARGN})
    set(dates "")
    foreach(name IN LISTS names)
        vantiro_file_date(date "${source_dir}/${name}")
        list(APPEND dates "${name}=${date}")
    endforeach()
    string(SHA1 key "${dates}")
    string(SUBSTRING "${key}" 0 12 key)
    set(destination "${destination_root}/${key}")
    file(REMOVE_RECURSE "${destination_root}")
    file(MAKE_DIRECTORY "${destination}")
    foreach(entry IN LISTS dates)
        string(REGEX REPLACE "=[0-9]+$" "" name "${entry}")
        string(REGEX REPLACE "^.*=" "" date "${entry}")
        # configure_file: the source becomes a configure dependency, so an edit dates the copy anew.
        configure_file("${source_dir}/${name}" "${destination}/${name}" COPYONLY)
        execute_process(COMMAND touch -m -d "@${date}" "${destination}/${name}" RESULT_VARIABLE touched)
        if(NOT touched EQUAL 0)
            message(FATAL_ERROR "Could not date ${destination}/${name}")
        endif()
    endforeach()
    set(${out_dir_var} "${destination}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    vantiro_dated_copies(folder "${SOURCE_DIR}" "${DESTINATION_ROOT}" ${NAMES})
    file(WRITE "${RESULT_FILE}" "${folder}")
endif()
