console.log("[NTH] NovaTideHum Player starting...");
