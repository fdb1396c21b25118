# Turns Rovadel's broadcasts into the phone's mock location:
#   ACTION_SET_LOCATION, data geo:LAT,LON (the window's six-decimal form), int extra speed (km/h)
#   ACTION_RESTORE_LOCATION: removes the test providers, the phone has its real location back.
# The same fix goes to the gps and network providers: apps on the fused provider follow the mock
# only when both carry it. Static fields live as long as the app's process.
.class public Lorg/quelbo/rovadel/MockLocationReceiver;
.super Landroid/content/BroadcastReceiver;
.source "MockLocationReceiver.smali"

.field static final TAG:Ljava/lang/String; = "Rovadel"

# Exactly what the window writes; [0-9] rather than \d, which matches other digits on Android.
.field private static final GEO:Ljava/util/regex/Pattern;

# The test providers were added by this process (cleared when a call was refused).
.field static sAdded:Z

# The previous fix the phone took: where the next bearing starts.
.field static sHasPrevious:Z
.field static sPreviousLat:D
.field static sPreviousLon:D

# For MainActivity: when the last fix was taken (0: none yet) and its speed (-1: none).
.field static sLastTime:J
.field static sLastSpeed:I


# v0 pattern text, then the pattern
.method static constructor <clinit>()V
    .registers 1
    const-string v0, "geo:(-?[0-9]+\\.[0-9]+),(-?[0-9]+\\.[0-9]+)"
    invoke-static {v0}, Ljava/util/regex/Pattern;->compile(Ljava/lang/String;)Ljava/util/regex/Pattern;
    move-result-object v0
    sput-object v0, Lorg/quelbo/rovadel/MockLocationReceiver;->GEO:Ljava/util/regex/Pattern;
    return-void
.end method

# p0 this
.method public constructor <init>()V
    .registers 1
    invoke-direct {p0}, Landroid/content/BroadcastReceiver;-><init>()V
    return-void
.end method

# p0 this, p1 context, p2 intent; v0 action, v1 constant and comparison, v2 exception
# Nothing may throw out of here: an exception would end the app's process.
.method public onReceive(Landroid/content/Context;Landroid/content/Intent;)V
    .registers 6
    :try_start
    invoke-virtual {p2}, Landroid/content/Intent;->getAction()Ljava/lang/String;
    move-result-object v0
    const-string v1, "org.quelbo.rovadel.ACTION_SET_LOCATION"
    invoke-virtual {v1, v0}, Ljava/lang/String;->equals(Ljava/lang/Object;)Z
    move-result v1
    if-eqz v1, :not_set
    invoke-static {p1, p2}, Lorg/quelbo/rovadel/MockLocationReceiver;->setLocation(Landroid/content/Context;Landroid/content/Intent;)V
    goto :done
    :not_set
    const-string v1, "org.quelbo.rovadel.ACTION_RESTORE_LOCATION"
    invoke-virtual {v1, v0}, Ljava/lang/String;->equals(Ljava/lang/Object;)Z
    move-result v1
    if-eqz v1, :unknown
    invoke-static {p1}, Lorg/quelbo/rovadel/MockLocationReceiver;->restore(Landroid/content/Context;)V
    goto :done
    :unknown
    const-string v1, "Ignored a broadcast with the action "
    invoke-static {v1, v0}, Lorg/quelbo/rovadel/MockLocationReceiver;->warn(Ljava/lang/String;Ljava/lang/Object;)V
    :try_end
    .catch Ljava/lang/RuntimeException; {:try_start .. :try_end} :failed
    :done
    return-void
    :failed
    move-exception v2
    sget-object v0, Lorg/quelbo/rovadel/MockLocationReceiver;->TAG:Ljava/lang/String;
    const-string v1, "The broadcast could not be handled"
    invoke-static {v0, v1, v2}, Landroid/util/Log;->e(Ljava/lang/String;Ljava/lang/String;Ljava/lang/Throwable;)I
    return-void
.end method

# p0 message, p1 detail (may be null); v0 tag, v1 text
.method static warn(Ljava/lang/String;Ljava/lang/Object;)V
    .registers 4
    invoke-static {p1}, Ljava/lang/String;->valueOf(Ljava/lang/Object;)Ljava/lang/String;
    move-result-object v1
    invoke-virtual {p0, v1}, Ljava/lang/String;->concat(Ljava/lang/String;)Ljava/lang/String;
    move-result-object v1
    sget-object v0, Lorg/quelbo/rovadel/MockLocationReceiver;->TAG:Ljava/lang/String;
    invoke-static {v0, v1}, Landroid/util/Log;->w(Ljava/lang/String;Ljava/lang/String;)I
    return-void
.end method

# Latitude and longitude of geo:LAT,LON in the window's form, or null.
# p0 text (may be null); v0 matcher, then the result; v1 group index, text, comparison;
# v2-v3 latitude, v4-v5 longitude, v6-v7 magnitude, v8-v9 limit
.method static parse(Ljava/lang/String;)[D
    .registers 11
    if-eqz p0, :bad
    sget-object v0, Lorg/quelbo/rovadel/MockLocationReceiver;->GEO:Ljava/util/regex/Pattern;
    invoke-virtual {v0, p0}, Ljava/util/regex/Pattern;->matcher(Ljava/lang/CharSequence;)Ljava/util/regex/Matcher;
    move-result-object v0
    invoke-virtual {v0}, Ljava/util/regex/Matcher;->matches()Z
    move-result v1
    if-eqz v1, :bad
    const/4 v1, 1
    invoke-virtual {v0, v1}, Ljava/util/regex/Matcher;->group(I)Ljava/lang/String;
    move-result-object v1
    invoke-static {v1}, Ljava/lang/Double;->parseDouble(Ljava/lang/String;)D
    move-result-wide v2
    const/4 v1, 2
    invoke-virtual {v0, v1}, Ljava/util/regex/Matcher;->group(I)Ljava/lang/String;
    move-result-object v1
    invoke-static {v1}, Ljava/lang/Double;->parseDouble(Ljava/lang/String;)D
    move-result-wide v4
    # The window writes -0.000000 for small negative values: that is 0, not -0.
    const-wide/16 v6, 0
    add-double/2addr v2, v6
    add-double/2addr v4, v6
    # Within ±90 and ±180; a number too long for a double is infinite and fails here too.
    invoke-static {v2, v3}, Ljava/lang/Math;->abs(D)D
    move-result-wide v6
    const-wide v8, 0x4056800000000000L    # 90.0
    cmpg-double v1, v6, v8
    if-gtz v1, :bad
    invoke-static {v4, v5}, Ljava/lang/Math;->abs(D)D
    move-result-wide v6
    const-wide v8, 0x4066800000000000L    # 180.0
    cmpg-double v1, v6, v8
    if-gtz v1, :bad
    const/4 v1, 2
    new-array v0, v1, [D
    const/4 v1, 0
    aput-wide v2, v0, v1
    const/4 v1, 1
    aput-wide v4, v0, v1
    return-object v0
    :bad
    const/4 v0, 0
    return-object v0
.end method

# Initial great-circle bearing in degrees [0, 360) from the previous fix to this one, NaN when
# there is none or the point did not move. Across the antimeridian eastward is 90, not 270.
# p0-p1 latitude, p2-p3 longitude; v0-v1 previous latitude, then phi1, then the result;
# v2-v3 previous longitude, then delta lambda, then 360; v4-v5 phi2; v6-v7 y; v8-v9 cos phi2;
# v10-v11 x; v0 also the moved test
.method static bearingFromPrevious(DD)F
    .registers 16
    sget-boolean v0, Lorg/quelbo/rovadel/MockLocationReceiver;->sHasPrevious:Z
    if-eqz v0, :none
    sget-wide v0, Lorg/quelbo/rovadel/MockLocationReceiver;->sPreviousLat:D
    sget-wide v2, Lorg/quelbo/rovadel/MockLocationReceiver;->sPreviousLon:D
    cmpl-double v4, v0, p0
    if-nez v4, :moved
    cmpl-double v4, v2, p2
    if-nez v4, :moved
    goto :none
    :moved
    invoke-static {v0, v1}, Ljava/lang/Math;->toRadians(D)D
    move-result-wide v0
    sub-double v2, p2, v2
    invoke-static {v2, v3}, Ljava/lang/Math;->toRadians(D)D
    move-result-wide v2
    invoke-static {p0, p1}, Ljava/lang/Math;->toRadians(D)D
    move-result-wide v4
    # y = sin(dlambda) cos(phi2)
    invoke-static {v2, v3}, Ljava/lang/Math;->sin(D)D
    move-result-wide v6
    invoke-static {v4, v5}, Ljava/lang/Math;->cos(D)D
    move-result-wide v8
    mul-double/2addr v6, v8
    # x = cos(phi1) sin(phi2) - sin(phi1) cos(phi2) cos(dlambda); p0-p3 are free now
    invoke-static {v0, v1}, Ljava/lang/Math;->cos(D)D
    move-result-wide v10
    invoke-static {v4, v5}, Ljava/lang/Math;->sin(D)D
    move-result-wide p0
    mul-double/2addr v10, p0
    invoke-static {v0, v1}, Ljava/lang/Math;->sin(D)D
    move-result-wide p0
    mul-double/2addr p0, v8
    invoke-static {v2, v3}, Ljava/lang/Math;->cos(D)D
    move-result-wide p2
    mul-double/2addr p0, p2
    sub-double/2addr v10, p0
    invoke-static {v6, v7, v10, v11}, Ljava/lang/Math;->atan2(DD)D
    move-result-wide v0
    invoke-static {v0, v1}, Ljava/lang/Math;->toDegrees(D)D
    move-result-wide v0
    const-wide v2, 0x4076800000000000L    # 360.0
    add-double/2addr v0, v2
    rem-double/2addr v0, v2
    double-to-float v0, v0
    return v0
    :none
    const/high16 v0, 0x7fc00000    # NaN
    return v0
.end method

# A complete fix for one provider: Android refuses one without accuracy, time or elapsed time.
# p0 provider, p1 latitude and longitude, p2 speed in km/h (negative: none), p3 bearing (NaN:
# none); v0 location, v1-v2 wide values, v3 index and float values
.method static makeFix(Ljava/lang/String;[DIF)Landroid/location/Location;
    .registers 8
    new-instance v0, Landroid/location/Location;
    invoke-direct {v0, p0}, Landroid/location/Location;-><init>(Ljava/lang/String;)V
    const/4 v3, 0
    aget-wide v1, p1, v3
    invoke-virtual {v0, v1, v2}, Landroid/location/Location;->setLatitude(D)V
    const/4 v3, 1
    aget-wide v1, p1, v3
    invoke-virtual {v0, v1, v2}, Landroid/location/Location;->setLongitude(D)V
    const/high16 v3, 0x40a00000    # 5.0f m
    invoke-virtual {v0, v3}, Landroid/location/Location;->setAccuracy(F)V
    invoke-static {}, Ljava/lang/System;->currentTimeMillis()J
    move-result-wide v1
    invoke-virtual {v0, v1, v2}, Landroid/location/Location;->setTime(J)V
    invoke-static {}, Landroid/os/SystemClock;->elapsedRealtimeNanos()J
    move-result-wide v1
    invoke-virtual {v0, v1, v2}, Landroid/location/Location;->setElapsedRealtimeNanos(J)V
    if-ltz p2, :no_speed
    int-to-float v3, p2
    const v1, 0x40666666    # 3.6f: km/h to m/s
    div-float/2addr v3, v1
    invoke-virtual {v0, v3}, Landroid/location/Location;->setSpeed(F)V
    :no_speed
    cmpl-float v3, p3, p3
    if-nez v3, :no_bearing
    invoke-virtual {v0, p3}, Landroid/location/Location;->setBearing(F)V
    :no_bearing
    return-object v0
.end method

# Adds one test provider; one left by an earlier process ("already exists" before Android 12)
# is as good. The ten-argument form works from Android 6 on; from 12 power and accuracy must be
# valid constants: 1 (low power) and 1 (fine).
# p0 manager, p1 provider; v0-v10 the call's arguments (manager, provider, requiresNetwork,
# requiresSatellite, requiresCell, hasMonetaryCost, supportsAltitude, supportsSpeed,
# supportsBearing, power, accuracy), v0 then the exception
.method static add(Landroid/location/LocationManager;Ljava/lang/String;)V
    .registers 13
    move-object v0, p0
    move-object v1, p1
    const/4 v2, 0
    const/4 v3, 0
    const/4 v4, 0
    const/4 v5, 0
    const/4 v6, 1
    const/4 v7, 1
    const/4 v8, 1
    const/4 v9, 1
    const/4 v10, 1
    :try_start
    invoke-virtual/range {v0 .. v10}, Landroid/location/LocationManager;->addTestProvider(Ljava/lang/String;ZZZZZZZII)V
    :try_end
    .catch Ljava/lang/IllegalArgumentException; {:try_start .. :try_end} :exists
    return-void
    :exists
    move-exception v0
    const-string v1, "Test provider already there: "
    invoke-static {v1, v0}, Lorg/quelbo/rovadel/MockLocationReceiver;->warn(Ljava/lang/String;Ljava/lang/Object;)V
    return-void
.end method

# Hands one fix to its provider. A provider that vanished (another app removed it, the location
# service restarted) is added again and the same fix goes through.
# p0 manager, p1 fix; v0 provider, v1 true, v2 exception, v3 message
.method static offer(Landroid/location/LocationManager;Landroid/location/Location;)V
    .registers 6
    invoke-virtual {p1}, Landroid/location/Location;->getProvider()Ljava/lang/String;
    move-result-object v0
    const/4 v1, 1
    :try_start
    invoke-virtual {p0, v0, v1}, Landroid/location/LocationManager;->setTestProviderEnabled(Ljava/lang/String;Z)V
    invoke-virtual {p0, v0, p1}, Landroid/location/LocationManager;->setTestProviderLocation(Ljava/lang/String;Landroid/location/Location;)V
    :try_end
    .catch Ljava/lang/IllegalArgumentException; {:try_start .. :try_end} :vanished
    return-void
    :vanished
    move-exception v2
    const-string v3, "Adding the test provider again: "
    invoke-static {v3, v2}, Lorg/quelbo/rovadel/MockLocationReceiver;->warn(Ljava/lang/String;Ljava/lang/Object;)V
    invoke-static {p0, v0}, Lorg/quelbo/rovadel/MockLocationReceiver;->add(Landroid/location/LocationManager;Ljava/lang/String;)V
    invoke-virtual {p0, v0, v1}, Landroid/location/LocationManager;->setTestProviderEnabled(Ljava/lang/String;Z)V
    invoke-virtual {p0, v0, p1}, Landroid/location/LocationManager;->setTestProviderLocation(Ljava/lang/String;Landroid/location/Location;)V
    return-void
.end method

# p0 context, p1 intent; v0 data text, then exception; v1 latitude and longitude; v2 speed in
# km/h (-1: none); v3 bearing, then flags; v4 manager; v5 names and texts; v6 has-speed, then
# fix; v6-v7 latitude, v8-v9 longitude (after the speed is read)
.method static setLocation(Landroid/content/Context;Landroid/content/Intent;)V
    .registers 12
    invoke-virtual {p1}, Landroid/content/Intent;->getDataString()Ljava/lang/String;
    move-result-object v0
    invoke-static {v0}, Lorg/quelbo/rovadel/MockLocationReceiver;->parse(Ljava/lang/String;)[D
    move-result-object v1
    if-nez v1, :parsed
    const-string v5, "Dropped a broadcast whose data is not geo:LAT,LON (decimals, latitude within \u00b190, longitude within \u00b1180): "
    invoke-static {v5, v0}, Lorg/quelbo/rovadel/MockLocationReceiver;->warn(Ljava/lang/String;Ljava/lang/Object;)V
    return-void
    :parsed
    const/4 v2, -1
    const-string v5, "speed"
    invoke-virtual {p1, v5}, Landroid/content/Intent;->hasExtra(Ljava/lang/String;)Z
    move-result v6
    if-eqz v6, :speed_read
    invoke-virtual {p1, v5, v2}, Landroid/content/Intent;->getIntExtra(Ljava/lang/String;I)I
    move-result v2
    :speed_read
    const/4 v5, 0
    aget-wide v6, v1, v5
    const/4 v5, 1
    aget-wide v8, v1, v5
    invoke-static {v6, v7, v8, v9}, Lorg/quelbo/rovadel/MockLocationReceiver;->bearingFromPrevious(DD)F
    move-result v3
    const-string v5, "location"
    invoke-virtual {p0, v5}, Landroid/content/Context;->getSystemService(Ljava/lang/String;)Ljava/lang/Object;
    move-result-object v4
    check-cast v4, Landroid/location/LocationManager;
    :try_start
    sget-boolean v5, Lorg/quelbo/rovadel/MockLocationReceiver;->sAdded:Z
    if-nez v5, :added
    const-string v5, "gps"
    invoke-static {v4, v5}, Lorg/quelbo/rovadel/MockLocationReceiver;->add(Landroid/location/LocationManager;Ljava/lang/String;)V
    const-string v5, "network"
    invoke-static {v4, v5}, Lorg/quelbo/rovadel/MockLocationReceiver;->add(Landroid/location/LocationManager;Ljava/lang/String;)V
    const/4 v5, 1
    sput-boolean v5, Lorg/quelbo/rovadel/MockLocationReceiver;->sAdded:Z
    :added
    const-string v5, "gps"
    invoke-static {v5, v1, v2, v3}, Lorg/quelbo/rovadel/MockLocationReceiver;->makeFix(Ljava/lang/String;[DIF)Landroid/location/Location;
    move-result-object v5
    invoke-static {v4, v5}, Lorg/quelbo/rovadel/MockLocationReceiver;->offer(Landroid/location/LocationManager;Landroid/location/Location;)V
    const-string v5, "network"
    invoke-static {v5, v1, v2, v3}, Lorg/quelbo/rovadel/MockLocationReceiver;->makeFix(Ljava/lang/String;[DIF)Landroid/location/Location;
    move-result-object v5
    invoke-static {v4, v5}, Lorg/quelbo/rovadel/MockLocationReceiver;->offer(Landroid/location/LocationManager;Landroid/location/Location;)V
    :try_end
    .catch Ljava/lang/SecurityException; {:try_start .. :try_end} :refused
    .catch Ljava/lang/IllegalArgumentException; {:try_start .. :try_end} :failed
    sput-wide v6, Lorg/quelbo/rovadel/MockLocationReceiver;->sPreviousLat:D
    sput-wide v8, Lorg/quelbo/rovadel/MockLocationReceiver;->sPreviousLon:D
    const/4 v3, 1
    sput-boolean v3, Lorg/quelbo/rovadel/MockLocationReceiver;->sHasPrevious:Z
    sput v2, Lorg/quelbo/rovadel/MockLocationReceiver;->sLastSpeed:I
    invoke-static {}, Ljava/lang/System;->currentTimeMillis()J
    move-result-wide v6
    sput-wide v6, Lorg/quelbo/rovadel/MockLocationReceiver;->sLastTime:J
    return-void
    # Both: the next broadcast adds the providers again and tries once more.
    :refused
    move-exception v0
    const/4 v3, 0
    sput-boolean v3, Lorg/quelbo/rovadel/MockLocationReceiver;->sAdded:Z
    const-string v5, "Rovadel is not the selected mock location app: choose it under Developer options, Select mock location app, or run adb shell appops set org.quelbo.rovadel android:mock_location allow. "
    invoke-static {v5, v0}, Lorg/quelbo/rovadel/MockLocationReceiver;->warn(Ljava/lang/String;Ljava/lang/Object;)V
    return-void
    :failed
    move-exception v0
    const/4 v3, 0
    sput-boolean v3, Lorg/quelbo/rovadel/MockLocationReceiver;->sAdded:Z
    const-string v5, "The phone did not take the location: "
    invoke-static {v5, v0}, Lorg/quelbo/rovadel/MockLocationReceiver;->warn(Ljava/lang/String;Ljava/lang/Object;)V
    return-void
.end method

# p0 manager, p1 provider; v0 exception, v1 message
.method static remove(Landroid/location/LocationManager;Ljava/lang/String;)V
    .registers 4
    :try_start
    invoke-virtual {p0, p1}, Landroid/location/LocationManager;->removeTestProvider(Ljava/lang/String;)V
    :try_end
    .catch Ljava/lang/IllegalArgumentException; {:try_start .. :try_end} :absent
    return-void
    :absent
    move-exception v0
    return-void
.end method

# The phone has its real location back; the next fix starts a new track (no bearing).
# p0 context; v0 manager, v1 names and texts, v2 tag
.method static restore(Landroid/content/Context;)V
    .registers 4
    const-string v1, "location"
    invoke-virtual {p0, v1}, Landroid/content/Context;->getSystemService(Ljava/lang/String;)Ljava/lang/Object;
    move-result-object v0
    check-cast v0, Landroid/location/LocationManager;
    const-string v1, "gps"
    invoke-static {v0, v1}, Lorg/quelbo/rovadel/MockLocationReceiver;->remove(Landroid/location/LocationManager;Ljava/lang/String;)V
    const-string v1, "network"
    invoke-static {v0, v1}, Lorg/quelbo/rovadel/MockLocationReceiver;->remove(Landroid/location/LocationManager;Ljava/lang/String;)V
    const/4 v1, 0
    sput-boolean v1, Lorg/quelbo/rovadel/MockLocationReceiver;->sAdded:Z
    sput-boolean v1, Lorg/quelbo/rovadel/MockLocationReceiver;->sHasPrevious:Z
    sget-object v2, Lorg/quelbo/rovadel/MockLocationReceiver;->TAG:Ljava/lang/String;
    const-string v1, "Test location providers removed: the phone has its real location back."
    invoke-static {v2, v1}, Landroid/util/Log;->i(Ljava/lang/String;Ljava/lang/String;)I
    return-void
.end method
