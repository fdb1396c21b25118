# What the phone's user needs to know, in plain text: whether the app is the selected mock
# location app, how to select it, and the last fix received. Rovadel's launch command starts it;
# until it has run once after an install, Android hands the app no broadcasts.
.class public Lorg/quelbo/rovadel/MainActivity;
.super Landroid/app/Activity;
.source "MainActivity.smali"

.field private mText:Landroid/widget/TextView;


# p0 this
.method public constructor <init>()V
    .registers 1
    invoke-direct {p0}, Landroid/app/Activity;-><init>()V
    return-void
.end method

# p0 this, p1 saved state; v0 text view, v1 padding in pixels
.method protected onCreate(Landroid/os/Bundle;)V
    .registers 4
    invoke-super {p0, p1}, Landroid/app/Activity;->onCreate(Landroid/os/Bundle;)V
    new-instance v0, Landroid/widget/TextView;
    invoke-direct {v0, p0}, Landroid/widget/TextView;-><init>(Landroid/content/Context;)V
    const/16 v1, 48
    invoke-virtual {v0, v1, v1, v1, v1}, Landroid/widget/TextView;->setPadding(IIII)V
    iput-object v0, p0, Lorg/quelbo/rovadel/MainActivity;->mText:Landroid/widget/TextView;
    invoke-virtual {p0, v0}, Lorg/quelbo/rovadel/MainActivity;->setContentView(Landroid/view/View;)V
    return-void
.end method

# Again on each return to the activity: the selection may have changed meanwhile.
# p0 this; v0 text view, v1 text
.method protected onResume()V
    .registers 3
    invoke-super {p0}, Landroid/app/Activity;->onResume()V
    invoke-virtual {p0}, Lorg/quelbo/rovadel/MainActivity;->describe()Ljava/lang/String;
    move-result-object v1
    iget-object v0, p0, Lorg/quelbo/rovadel/MainActivity;->mText:Landroid/widget/TextView;
    invoke-virtual {v0, v1}, Landroid/widget/TextView;->setText(Ljava/lang/CharSequence;)V
    return-void
.end method

# p0 this; v0 text builder, v1 app ops, then texts; v2 uid, then the mode; v3 package name;
# v4-v5 time, then latitude and longitude; v6 date format, then the speed
.method describe()Ljava/lang/String;
    .registers 8
    new-instance v0, Ljava/lang/StringBuilder;
    const-string v1, "Rovadel companion\n\n"
    invoke-direct {v0, v1}, Ljava/lang/StringBuilder;-><init>(Ljava/lang/String;)V
    const-string v1, "appops"
    invoke-virtual {p0, v1}, Lorg/quelbo/rovadel/MainActivity;->getSystemService(Ljava/lang/String;)Ljava/lang/Object;
    move-result-object v1
    check-cast v1, Landroid/app/AppOpsManager;
    invoke-static {}, Landroid/os/Process;->myUid()I
    move-result v2
    invoke-virtual {p0}, Lorg/quelbo/rovadel/MainActivity;->getPackageName()Ljava/lang/String;
    move-result-object v3
    const-string v4, "android:mock_location"
    invoke-virtual {v1, v4, v2, v3}, Landroid/app/AppOpsManager;->checkOpNoThrow(Ljava/lang/String;ILjava/lang/String;)I
    move-result v2
    # 0: MODE_ALLOWED
    if-nez v2, :not_selected
    const-string v1, "This app is the selected mock location app: Rovadel moves this phone's location.\n\n"
    goto :selection_known
    :not_selected
    const-string v1, "This app is NOT the selected mock location app yet. Select it under Settings \u2192 System \u2192 Developer options \u2192 Select mock location app, or from the computer:\n\nadb shell appops set org.quelbo.rovadel android:mock_location allow\n\n"
    :selection_known
    invoke-virtual {v0, v1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    sget-wide v4, Lorg/quelbo/rovadel/MockLocationReceiver;->sLastTime:J
    const-wide/16 v1, 0
    cmp-long v1, v4, v1
    if-nez v1, :has_fix
    const-string v1, "No location received yet."
    invoke-virtual {v0, v1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    goto :done
    :has_fix
    const-string v1, "Last location received at "
    invoke-virtual {v0, v1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-static {}, Ljava/text/DateFormat;->getTimeInstance()Ljava/text/DateFormat;
    move-result-object v6
    new-instance v1, Ljava/util/Date;
    invoke-direct {v1, v4, v5}, Ljava/util/Date;-><init>(J)V
    invoke-virtual {v6, v1}, Ljava/text/DateFormat;->format(Ljava/util/Date;)Ljava/lang/String;
    move-result-object v1
    invoke-virtual {v0, v1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    const-string v1, ":\n"
    invoke-virtual {v0, v1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    sget-wide v4, Lorg/quelbo/rovadel/MockLocationReceiver;->sPreviousLat:D
    invoke-virtual {v0, v4, v5}, Ljava/lang/StringBuilder;->append(D)Ljava/lang/StringBuilder;
    const-string v1, ", "
    invoke-virtual {v0, v1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    sget-wide v4, Lorg/quelbo/rovadel/MockLocationReceiver;->sPreviousLon:D
    invoke-virtual {v0, v4, v5}, Ljava/lang/StringBuilder;->append(D)Ljava/lang/StringBuilder;
    sget v6, Lorg/quelbo/rovadel/MockLocationReceiver;->sLastSpeed:I
    if-ltz v6, :no_speed
    const-string v1, ", "
    invoke-virtual {v0, v1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {v0, v6}, Ljava/lang/StringBuilder;->append(I)Ljava/lang/StringBuilder;
    const-string v1, " km/h"
    invoke-virtual {v0, v1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    goto :done
    :no_speed
    const-string v1, ", no speed"
    invoke-virtual {v0, v1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    :done
    invoke-virtual {v0}, Ljava/lang/StringBuilder;->toString()Ljava/lang/String;
    move-result-object v1
    return-object v1
.end method
