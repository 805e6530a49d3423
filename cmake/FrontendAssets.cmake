# Which frontend the desktop program embeds, decided after every subdirectory is added: the built
# web frontend when the target kestrum_ui_dist exists (its output folder is KESTRUM_UI_DIST_DIR),
# else the bridge's test page.
if(TARGET kestrum_agent)
  if(TARGET kestrum_ui_dist)
    kestrum_embed_assets(kestrum_frontend_assets DIR ${KESTRUM_UI_DIST_DIR} DEPENDS kestrum_ui_dist)
    target_link_libraries(kestrum_agent PRIVATE kestrum_frontend_assets)
  else()
    target_link_libraries(kestrum_agent PRIVATE kestrum_bridge_page_assets)
  endif()
endif()
