@echo off
rem Starts VorbelKlarix.exe from the folder this file is in, by its full path.
rem cmd starts an .exe it is given by path itself (CreateProcess), without the
rem open command for .exe files that the worm breaks; "start" would consult it.
"%~dp0VorbelKlarix.exe" %*
exit /b %errorlevel%
