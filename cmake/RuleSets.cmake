# The geoip-cn and geosite-cn rule-sets that sing-box routes by, compiled with the pinned
# sing-box into the assets folder beside the executable:
#   geoip-cn.srs    mainland China's address blocks, from tor-geoipdb's geoip and geoip6
#   geosite-cn.srs  the domain suffixes of assets/rules/geosite-cn.txt
# Needs a sing-box that runs on the build machine: VELMORA_SINGBOX, or for a cross build (whose
# VELMORA_SINGBOX is the target's sing-box.exe) VELMORA_RULESET_SINGBOX.
set(VELMORA_RULESET_SINGBOX "" CACHE FILEPATH
  "A sing-box that runs on the build machine, to compile the rule-sets (empty: VELMORA_SINGBOX)")
set(ruleset_singbox ${VELMORA_RULESET_SINGBOX})
if(NOT ruleset_singbox)
  set(ruleset_singbox ${VELMORA_SINGBOX})
endif()
if(ruleset_singbox)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)

  set(VELMORA_GEOIP_DIR /usr/share/tor CACHE PATH "Where tor-geoipdb's geoip and geoip6 tables are")
  foreach(table geoip geoip6)
    if(NOT EXISTS ${VELMORA_GEOIP_DIR}/${table})
      message(FATAL_ERROR "${VELMORA_GEOIP_DIR}/${table} is missing: unpack tor-geoipdb "
        "(tools/setup/fetch-geoip.sh does), or point VELMORA_GEOIP_DIR at its tables.")
    endif()
  endforeach()

  set(VELMORA_RULES_BUILD_DIR ${VELMORA_ASSETS_BUILD_DIR}/rules)
  set(make_rulesets ${PROJECT_SOURCE_DIR}/tools/rulesets/make_rulesets.py)
  set(geosite_list ${PROJECT_SOURCE_DIR}/assets/rules/geosite-cn.txt)
  set(rulesets ${VELMORA_RULES_BUILD_DIR}/geoip-cn.srs ${VELMORA_RULES_BUILD_DIR}/geosite-cn.srs)

  add_custom_command(
    OUTPUT ${rulesets}
    COMMAND ${Python3_EXECUTABLE} ${make_rulesets}
      --sing-box ${ruleset_singbox}
      --geoip-dir ${VELMORA_GEOIP_DIR}
      --geosite-list ${geosite_list}
      --out-dir ${VELMORA_RULES_BUILD_DIR}
      --work-dir ${CMAKE_BINARY_DIR}/rulesets
    DEPENDS ${make_rulesets} ${geosite_list}
      ${VELMORA_GEOIP_DIR}/geoip ${VELMORA_GEOIP_DIR}/geoip6 ${ruleset_singbox}
    COMMENT "Compiling the geoip-cn and geosite-cn rule-sets"
    VERBATIM)
  add_custom_target(velmora-rulesets ALL DEPENDS ${rulesets})
endif()
