@echo off
rem Group Policy computer startup script: repairs this PC's registry with
rem klarix.exe from the same folder. It runs at every start, so it repairs only
rem when check finds damage: a start on a clean PC leaves the last backup alone.
rem The report and the backup go to the Windows temporary folder.
"%~dp0klarix.exe" check > "%SystemRoot%\Temp\klarix-check-%COMPUTERNAME%.txt" 2>&1
if not "%errorlevel%"=="1" exit /b %errorlevel%
"%~dp0klarix.exe" fix --backup "%SystemRoot%\Temp\klarix-backup-%COMPUTERNAME%.reg" > "%SystemRoot%\Temp\klarix-fix-%COMPUTERNAME%.txt" 2>&1
exit /b %errorlevel%
