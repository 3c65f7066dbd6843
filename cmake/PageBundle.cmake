# Turns web/ into a generated C++ source that defines nth::builtInPageBundle.
#
#   nth_page_bundle(<name> OUT_VAR <var> [<SETTING>=<value> ...])
#
# The text files of web/ are staged with the build settings filled in (@NTH_...@), so a test bundle
# can point the page at local fakes without touching the product's bundle. Binary files are copied.

# web/ beside this file's folder, so that a project of its own (tests/fuzz) can bundle the page too.
get_filename_component(NTH_PAGE_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../web ABSOLUTE)

function(nth_page_bundle name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUT_VAR" "")
    foreach(override IN LISTS ARG_UNPARSED_ARGUMENTS)
        string(REGEX MATCH "^([A-Z0-9_]+)=(.*)$" _ "${override}")
        set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endforeach()

    set(stage_dir ${CMAKE_BINARY_DIR}/web-${name})
    file(GLOB web_files CONFIGURE_DEPENDS ${NTH_PAGE_SOURCE_DIR}/*)
    set(staged)
    foreach(src IN LISTS web_files)
        get_filename_component(file_name ${src} NAME)
        if(file_name MATCHES "\\.(html|js|css)$")
            configure_file(${src} ${stage_dir}/${file_name} @ONLY NEWLINE_STYLE UNIX)
        else()
            configure_file(${src} ${stage_dir}/${file_name} COPYONLY)
        endif()
        list(APPEND staged ${stage_dir}/${file_name})
    endforeach()

    set(out ${CMAKE_BINARY_DIR}/generated/page_bundle_${name}.cpp)
    add_custom_command(
        OUTPUT ${out}
        COMMAND nth-bundle-gen ${stage_dir} ${out}
        DEPENDS nth-bundle-gen ${staged}
        COMMENT "Bundling the page (${name})"
        VERBATIM)
    set(${ARG_OUT_VAR} ${out} PARENT_SCOPE)
endfunction()
