# The daylight-saving cases again, under two zones with different changes.
if(TARGET unit_tests)
  foreach(zone Europe/Berlin America/New_York)
    string(REPLACE "/" "_" zone_name ${zone})
    add_test(NAME recurrence.dst_${zone_name}
             COMMAND $<TARGET_FILE:unit_tests> --gtest_filter=RecurrenceDst.*)
    set_tests_properties(recurrence.dst_${zone_name} PROPERTIES
      LABELS unit
      ENVIRONMENT "TZ=${zone};TAMLO_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};TAMLO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endif()
