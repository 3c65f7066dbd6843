# Deployment values. Each is a cache variable so that a packager or a test build can point it
# elsewhere (a test build points the streaming and metadata hosts at local fakes).

set(NTH_METADATA_URL "http://127.0.0.1:47474/nowplaying.json" CACHE STRING
    "Now-playing document the page polls (plain HTTP); the default is the demo server in tools/")

set(NTH_PLAYER_HOST "player.twitch.tv" CACHE STRING "Streaming service: player host")
set(NTH_EMBED_HOST "embed.twitch.tv" CACHE STRING "Streaming service: embed host")
set(NTH_WEB_HOST "www.twitch.tv" CACHE STRING "Streaming service: web host")
set(NTH_STATIC_HOST_1 "static.twitchcdn.net" CACHE STRING "Streaming service: first static-content host")
set(NTH_STATIC_HOST_2 "static-cdn.jtvnw.net" CACHE STRING "Streaming service: second static-content host")
set(NTH_FONT_CSS_HOST "fonts.googleapis.com" CACHE STRING "Web-font stylesheet host")
set(NTH_FONT_FILE_HOST "fonts.gstatic.com" CACHE STRING "Web-font file host")
set(NTH_EMBED_SCRIPT_URL "https://${NTH_PLAYER_HOST}/js/embed/v1.js" CACHE STRING
    "The streaming service's embed player script")

set(NTH_TWITCH_URL "https://${NTH_WEB_HOST}/NovaTideHum" CACHE STRING "The channel's page")
set(NTH_DISCORD_URL "https://discord.gg/novatidehum" CACHE STRING "The community chat's invite link")

set(NTH_ID_LEADING_LABELS "com.nthmusic" CACHE STRING
    "The identifier's two leading labels; the identifier is <these>.novatidehum.player")

set(NTH_APP_SCHEME "nth" CACHE STRING "Scheme of the built-in application origin")
set(NTH_APP_HOST "app.localhost" CACHE STRING "Host of the built-in application origin")

# Values the web page is generated with (see web/ and tools/).
set(NTH_WEB_SETTINGS
    NTH_METADATA_URL NTH_FONT_CSS_HOST NTH_FONT_FILE_HOST NTH_EMBED_SCRIPT_URL
    NTH_TWITCH_URL NTH_DISCORD_URL NTH_APP_HOST)
