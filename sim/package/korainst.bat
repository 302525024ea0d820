@echo off
rem Installer of the simulated access library, for Windows and Wine.
rem
rem   korainst.bat install     copy kora\tavipm64.dll into the system folder and
rem                            record the library's version in the registry
rem   korainst.bat uninstall   undo both
rem
rem Every run appends "<action> <exit status>" to installer.log in the
rem controller's folder (CPLDRIX_CONTROLLER_STATE, a Windows path), or to
rem korainst.log beside this file when that is not set.
setlocal
set "KEY=HKLM\SOFTWARE\Ostrel Computer Corporation\OstrelKORA\CurrentVersion"
set "LOG=%~dp0korainst.log"
if defined CPLDRIX_CONTROLLER_STATE set "LOG=%CPLDRIX_CONTROLLER_STATE%\installer.log"
set STATUS=2
if /i "%~1"=="install" goto install
if /i "%~1"=="uninstall" goto uninstall
echo usage: korainst.bat install^|uninstall
goto done

:install
set STATUS=1
copy /y "%~dp0kora\tavipm64.dll" "%SystemRoot%\System32\tavipm64.dll" >nul
if errorlevel 1 goto done
reg add "%KEY%" /v Version /t REG_SZ /d 1.0.0 /f >nul
if errorlevel 1 goto done
set STATUS=0
goto done

:uninstall
set STATUS=1
if exist "%SystemRoot%\System32\tavipm64.dll" del /f /q "%SystemRoot%\System32\tavipm64.dll"
if exist "%SystemRoot%\System32\tavipm64.dll" goto done
reg delete "%KEY%" /v Version /f >nul
if errorlevel 1 goto done
set STATUS=0
goto done

:done
if not "%~1"=="" echo %~1 %STATUS%>>"%LOG%"
exit /b %STATUS%
