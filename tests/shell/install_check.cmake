# Installs the build folder into a fresh prefix and runs the installed programs on the sample:
# brevant on its terminal front end, and zev. Run by ctest with -DBUILD_DIR, -DSOURCE_DIR and
# -DWORK_DIR (a folder this script owns and empties).
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(sample "${SOURCE_DIR}/samples/exemple.zip")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc}):\n${log}")
endif()

foreach(file bin/brevant bin/zev bin/license.rtf lib/libZevCmnDlgMT.so.1
             share/brevant/help/index.html share/applications/brevant.desktop)
    if(NOT EXISTS "${prefix}/${file}")
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

# The installed program must find the installed library, not the build folder's.
execute_process(COMMAND ldd "${prefix}/bin/brevant" OUTPUT_VARIABLE linked)
if(NOT linked MATCHES "libZevCmnDlgMT\\.so\\.1 => ${prefix}/bin/\\.\\./lib/libZevCmnDlgMT\\.so\\.1")
    message(FATAL_ERROR "brevant does not load the installed library:\n${linked}")
endif()

set(env env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM BREVANT_UI=console
        "HOME=${WORK_DIR}/home" "XDG_CONFIG_HOME=${WORK_DIR}/config"
        "XDG_DATA_HOME=${WORK_DIR}/data" "XDG_CACHE_HOME=${WORK_DIR}/cache"
        "BREVANT_CONFIG_DIR=${WORK_DIR}/brevant")
file(MAKE_DIRECTORY "${WORK_DIR}/home")
execute_process(COMMAND ${env} "${prefix}/bin/brevant" "${sample}" "-dir=${WORK_DIR}/out"
                INPUT_FILE /dev/null RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "termin" OR NOT EXISTS "${WORK_DIR}/out/exemple/lisez-moi.txt")
    message(FATAL_ERROR "installed brevant failed (${rc}):\n${out}\n${err}")
endif()

execute_process(COMMAND ${env} "${prefix}/bin/zev" list "${sample}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "lisez-moi.txt")
    message(FATAL_ERROR "installed zev list failed (${rc}):\n${out}\n${err}")
endif()
execute_process(COMMAND ${env} "${prefix}/bin/zev" extract "${sample}" -d "${WORK_DIR}/zev"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${WORK_DIR}/zev/exemple/lisez-moi.txt")
    message(FATAL_ERROR "installed zev extract failed (${rc}):\n${out}\n${err}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
