# A Release build is what ships to shops: it must talk to a real service over https, with that
# service's own key, and check release signatures. Anything else stops the configure step,
# unless NIMBRA_ALLOW_DEV_SERVICE says the build is for trying things out.
function(nimbra_check_release_settings)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR NIMBRA_ALLOW_DEV_SERVICE)
    return()
  endif()
  set(problems "")
  if(NOT NIMBRA_SUPABASE_URL MATCHES "^https://")
    string(APPEND problems "\n  - NIMBRA_SUPABASE_URL is \"${NIMBRA_SUPABASE_URL}\": a shipped build needs an https:// address.")
  endif()
  if(NIMBRA_SUPABASE_PUBLISHABLE_KEY STREQUAL NIMBRA_DEV_PUBLISHABLE_KEY)
    string(APPEND problems "\n  - NIMBRA_SUPABASE_PUBLISHABLE_KEY is the local development key: give the project's publishable key.")
  endif()
  if(NIMBRA_RELEASE_PUBLIC_KEYS STREQUAL "")
    string(APPEND problems "\n  - NIMBRA_RELEASE_PUBLIC_KEYS is empty: give the release public key (PEM file) so the launcher checks release signatures.")
  endif()
  if(problems)
    message(FATAL_ERROR "This Release build cannot be shipped:${problems}\n"
                        "Fix the settings above, or configure with -DNIMBRA_ALLOW_DEV_SERVICE=ON for a build that is not shipped.")
  endif()
endfunction()
