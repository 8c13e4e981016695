@echo off
rem Starts Orvessa in your Pictures folder and opens it in your browser. When your Orvessa
rem already runs, opens the browser on that one instead. Close this window to stop Orvessa.
rem Delayed expansion only where it is needed: it would eat a "!" in a folder's name.
setlocal EnableExtensions DisableDelayedExpansion
title Orvessa
set "port=4173"
set "url=http://127.0.0.1:%port%"

rem Your own Orvessa hands out a token of 32 hexadecimal digits at /api/bootstrap; another
rem program on the port does not. Windows 10 has shipped curl.exe since 2018; without it,
rem Orvessa is started and says so when the port is taken.
set "reply="
for /f "usebackq delims=" %%r in (`curl.exe -s -f -m 5 "%url%/api/bootstrap" 2^>nul`) do set "reply=%%r"
set "ours="
setlocal EnableDelayedExpansion
if defined reply (
  set "token=!reply:~10,32!"
  set "rest=!token!"
  for %%d in (0 1 2 3 4 5 6 7 8 9 a b c d e f) do set "rest=!rest:%%d=!"
  if "!rest!"=="" if "!reply!"=="{"token":"!token!"}" set "ours=1"
)
endlocal & set "ours=%ours%"
if defined ours (
  start "" "%url%"
  exit /b 0
)

rem Your Pictures folder where Windows keeps it (it may have been moved, to OneDrive for one),
rem else your profile folder. Orvessa starts in the folder it is started in.
set "pictures="
for /f "skip=2 tokens=3,*" %%a in ('reg query "HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders" /v "My Pictures" 2^>nul') do set "pictures=%%b"
if defined pictures call set "pictures=%pictures%"
if not defined pictures set "pictures=%USERPROFILE%"
if not exist "%pictures%\" set "pictures=%USERPROFILE%"
cd /d "%pictures%"

"%~dp0orvessa.exe" --open --port=%port%
set "status=%errorlevel%"
if not "%status%"=="0" (
  echo.
  echo Orvessa did not start: the line above says why. If another program uses port %port%,
  echo close it, or start Orvessa with another port: orvessa.exe --open --port 8080
  pause
)
exit /b %status%
